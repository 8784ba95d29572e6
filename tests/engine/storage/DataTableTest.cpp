// The table object: its files made, shared, renamed and deleted through the database directory;
// read-only tables; the index file made anew only when it is missing or cut off; transactions
// that leave the files untouched until commit and byte for byte as they were after a rollback;
// a commit whose write fails; record, table and semaphore locks; and two processes on one table
// (change detection and lock conflicts).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/FileLayer.h"
#include "engine/storage/LockFile.h"
#include "platform/core/Assert.h"
#include "tests/engine/storage/DiskTrace.h"
#include "tests/engine/storage/LockTestTools.h"
#include "tests/engine/storage/StorageTestTools.h"
#include "tests/engine/storage/TableTestTools.h"

namespace engine::storage {
namespace {

namespace fs = std::filesystem;
using locktest::TempFolder;
using storagetest::AppendRecord;
using storagetest::TDiskTrace;
using storagetest::ErrorCodeOf;
using storagetest::Field;
using storagetest::Laid;
using storagetest::ReadAll;

constexpr std::string_view kTable = "Agencias";

// An integer code, a name and (withBlob) a memo.
TTableDefinition Definition(bool withBlob) {
    TTableDefinition definition;
    definition.Fields.push_back(Field("CodAgencia", TFieldDataType::Integer));
    definition.Fields.push_back(Field("Nome", TFieldDataType::String, 40));
    if (withBlob) definition.Fields.push_back(Field("Obs", TFieldDataType::Blob));
    definition.Fields = Laid(std::move(definition.Fields));
    return definition;
}

// Adds one index page and, with BLOB fields, one block.
void AddPageAndBlock(TDataTable& table) {
    TPage* page = nullptr;
    ASSERT_TRUE(table.AllocatePage(nullptr, 0, page));
    page->SetPageType(kPageRootLeaf);
    table.ReleasePage(page);
    if (!table.HasBlobFields()) return;
    TBlock* block = nullptr;
    ASSERT_TRUE(table.AllocateBlock(nullptr, block));
    const char text[] = "observação";
    block->WriteData(0, sizeof text, text);
    table.ReleaseBlock(block);
}

// Every cached unit of the file that is still dirty.
int DirtyUnits(const TBufferedFile& file) {
    int dirty = 0;
    for (std::uint32_t n = 1; n <= file.GetUnitCount() + 64; ++n) {
        const TBuffer* buffer = file.PeekBuffer(n);
        if (buffer != nullptr && buffer->Dirty()) ++dirty;
    }
    return dirty;
}

class DataTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (TDataSession* user : {session.get(), second.get()}) {
            user->SetLockRetryCount(1);
            user->SetLockWaitTime(1);
        }
    }
    void TearDown() override {
        SetFailingWrite(0);
        second.reset();
        session.reset();
    }

    // The session's database of the folder (opened once per session).
    TDataDirectory* Directory(TDataSession& owner) {
        for (std::size_t i = 0; i < owner.DirectoryCount(); ++i) {
            if (owner.Directory(i)->Path().view() == folder.Path()) return owner.Directory(i);
        }
        return owner.OpenDataDirectory("Velantrisk", folder.Path(), {});
    }
    // Frees both sessions' databases and removes the table's files.
    void Reset() {
        second->FreeDirectories();
        session->FreeDirectories();
        for (const std::string& file : TableFiles()) fs::remove(file);
    }
    // Creates the table and closes it again.
    void Create(bool withBlob, std::string_view name = kTable) {
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = directory->CreateTable(name, Definition(withBlob), false);
        directory->CloseTable(table, {});
    }
    TDataTable* Open(TDataDirectory* directory, bool exclusive = false,
                     std::string_view name = kTable) {
        return directory->OpenTable(name, name, {.VerifyHeaders = true, .Exclusive = exclusive});
    }
    void Close(TDataDirectory* directory, TDataTable* table) { directory->CloseTable(table, {}); }
    std::vector<std::string> TableFiles(std::string_view name = kTable) const {
        const std::string base = folder / name;
        return {base + ".dat", base + ".idx", base + ".blb"};
    }
    std::vector<std::string> Snapshot() const {
        std::vector<std::string> bytes;
        for (const std::string& file : TableFiles()) bytes.push_back(ReadAll(file));
        return bytes;
    }
    // The bytes of the named tables' files that exist.
    template <class TNames>
    std::vector<std::string> SnapshotOf(const TNames& names) const {
        std::vector<std::string> bytes;
        for (const std::string& name : names) {
            for (const std::string& file : TableFiles(name)) {
                if (fs::exists(file)) bytes.push_back(ReadAll(file));
            }
        }
        return bytes;
    }
    // The record count in the data header on disk.
    std::int32_t RecordCountOnDisk() const {
        const std::string header = ReadAll(TableFiles()[0]);
        TDataHeader unpacked = TDataHeader::Unpack(std::span<const std::uint8_t, kFileHeaderSize>(
            reinterpret_cast<const std::uint8_t*>(header.data()), kFileHeaderSize));
        return unpacked.RecordCount;
    }

    TempFolder folder;
    TDataEngine engine;
    std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(&engine);
    std::unique_ptr<TDataSession> second = std::make_unique<TDataSession>(&engine);
};

TEST_F(DataTableTest, FilesAreMadeSharedRenamedAndDeleted) {
    TDataDirectory* directory = Directory(*session);
    TDataTable* made = directory->CreateTable(kTable, Definition(true), false);
    EXPECT_TRUE(made->Exclusive());
    EXPECT_EQ(made->OpenCount(), 1);
    EXPECT_EQ(made->LockSlot(), nullptr);
    for (const std::string& file : TableFiles()) EXPECT_TRUE(fs::exists(file)) << file;
    Close(directory, made);
    EXPECT_EQ(directory->TableCount(), 0u);
    EXPECT_EQ(fs::file_size(TableFiles()[1]), kIndexPageAreaStart);

    // Two opens share one object; a shared table takes its lock slot.
    TDataTable* first = Open(directory);
    TDataTable* again = directory->OpenTable("AGENCIAS.dat", "agencias", {.VerifyHeaders = true});
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->OpenCount(), 2);
    ASSERT_NE(first->LockSlot(), nullptr);
    EXPECT_EQ(first->GetFieldNumber("Nome"), 2);
    EXPECT_TRUE(first->HasBlobFields());
    EXPECT_EQ(first->NewRecordBuffer()->DataSize(), first->DataFile().Header().RecordLength);
    EXPECT_EQ(first->NewPageBuffer(0)->KeyLength(), kDefaultPrimaryKeyLength);
    EXPECT_EQ(ErrorCodeOf([&] { Open(directory, true); }), KESTRA_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { directory->DeleteTable(kTable); }), KESTRA_OSEACCES);
    Close(directory, first);
    Close(directory, first);
    EXPECT_EQ(directory->TableCount(), 0u);

    // Without a BLOB field there is no BLOB file.
    directory->CloseTable(directory->CreateTable("Regional", Definition(false), false), {});
    EXPECT_FALSE(fs::exists(folder / "Regional.blb"));

    directory->RenameTable(kTable, nullptr, "Empresas");
    for (const std::string& file : TableFiles()) EXPECT_FALSE(fs::exists(file)) << file;
    for (const std::string& file : TableFiles("Empresas")) EXPECT_TRUE(fs::exists(file)) << file;
    TDataTable* renamed = Open(directory, false, "Empresas");
    EXPECT_EQ(renamed->DataFile().GetFieldCount(), 3);
    Close(directory, renamed);
    // A rename onto a name whose data file is taken moves nothing.
    folder.Write("Areas.dat", "stray");
    EXPECT_EQ(ErrorCodeOf([&] { directory->RenameTable("Empresas", nullptr, "Areas"); }),
              KESTRA_OSEACCES);
    for (const std::string& file : TableFiles("Empresas")) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(folder.Read("Areas.dat"), "stray");
    // A companion file beside no data file belongs to no table and makes way.
    fs::remove(folder / "Areas.dat");
    folder.Write("Areas.blb", "stray");
    directory->RenameTable("Empresas", nullptr, "Areas");
    for (const std::string& file : TableFiles("Areas")) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_NE(folder.Read("Areas.blb"), "stray");
    directory->RenameTable("Areas", nullptr, "Empresas");
    directory->DeleteTable("Empresas");
    for (const std::string& file : TableFiles("Empresas")) EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ErrorCodeOf([&] { directory->DeleteTable("Empresas"); }), KESTRA_OSENOENT);
}

// A definition the create refuses leaves no file; among them the sizes the open would refuse,
// so no create writes a table that cannot be opened.
TEST_F(DataTableTest, AFailedCreateLeavesNoFiles) {
    struct TCase {
        const char* name;
        std::function<void(TTableDefinition&)> spoil;
        TEngineErrorCode code;
    };
    const TCase cases[] = {
        {"a secondary index without a name",
         [](TTableDefinition& definition) {
             TIndexDescriptor bad;
             bad.FieldCount = 1;
             bad.FieldNumbers[0] = 1;
             definition.Indexes = {MakeDefaultPrimaryIndex(), bad};
         },
         KESTRA_INDEXNAMEREQUIRED},
        {"index pages of 512 bytes", [](TTableDefinition& d) { d.IndexPageSize = 512; },
         KESTRA_HEADERCORRUPT},
        {"index pages of 32,768 bytes", [](TTableDefinition& d) { d.IndexPageSize = 32768; },
         KESTRA_HEADERCORRUPT},
        {"BLOB blocks of 32 bytes", [](TTableDefinition& d) { d.BlobBlockSize = 32; },
         KESTRA_HEADERCORRUPT},
    };
    TDataDirectory* directory = Directory(*session);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTableDefinition definition = Definition(true);
        c.spoil(definition);
        EXPECT_EQ(ErrorCodeOf([&] { directory->CreateTable(kTable, definition, false); }), c.code);
        for (const std::string& file : TableFiles()) EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_EQ(directory->TableCount(), 0u);
    }
    // The smallest and largest sizes the open takes are taken.
    TTableDefinition definition = Definition(true);
    definition.IndexPageSize = kMinIndexPageSize;
    definition.BlobBlockSize = kMaxBlobBlockSize;
    Close(directory, directory->CreateTable(kTable, definition, false));
    Close(directory, Open(directory));
}

TEST_F(DataTableTest, ReadOnlyFilesOpenReadOnlyWithoutLocks) {
    Create(true);
    for (const std::string& file : TableFiles()) ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const std::vector<std::string> before = Snapshot();
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    EXPECT_TRUE(table->ReadOnly());
    EXPECT_TRUE(table->Unlockable());
    EXPECT_EQ(table->LockSlot(), nullptr);
    EXPECT_FALSE(table->ReadLock());
    table->FlushBuffers({.Trim = true,
                         .FlushToDisk = true,
                         .ForceDataHeader = true,
                         .ForceIndexHeader = true,
                         .ForceBlobHeader = true});
    table->StartTransaction();
    EXPECT_FALSE(table->InTransaction());
    Close(directory, table);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(directory->Locks()->FindTableSlot(kTable), -1);
}

// The index file is made anew when it is missing or cut off and no one else holds it; any other
// failure is raised and the file left as it was.
TEST_F(DataTableTest, TheIndexFileIsMadeAnewOnlyWhenMissingOrCutOff) {
    struct Case {
        const char* name;
        std::function<void(const std::string& index)> damage;
        bool heldElsewhere;
        int error;  // 0: made anew
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string& index) { fs::remove(index); }, false, 0},
        {"cut off", [](const std::string& index) { fs::resize_file(index, 700); }, false, 0},
        {"empty", [](const std::string& index) { fs::resize_file(index, 0); }, false, 0},
        {"cut off, held by another user",
         [](const std::string& index) { fs::resize_file(index, 700); }, true, KESTRA_READERR},
        {"missing, data file read-only",
         [](const std::string& index) {
             fs::remove(index);
             const std::string data = index.substr(0, index.size() - 4) + ".dat";
             ::chmod(data.c_str(), 0444);
         },
         false, KESTRA_OSENOENT},
        {"damaged header",
         [](const std::string& index) {
             std::fstream io(index, std::ios::binary | std::ios::in | std::ios::out);
             io.seekp(10);  // inside the signature digest
             io.write("XXXXXXXX", 8);
         },
         false, KESTRA_BADSIGNATURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Create(false);
        const std::string index = TableFiles()[1];
        // Another user holds the index file open (as a second process would).
        std::unique_ptr<TEngineFile> holder;
        if (c.heldElsewhere) {
            holder = std::make_unique<TEngineFile>(engine);
            holder->SetFileName(index);
            holder->Open();
        }
        c.damage(index);
        const std::string damaged = ReadAll(index);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { table = Open(directory); }), c.error);
        if (c.error == 0) {
            ASSERT_NE(table, nullptr);
            EXPECT_TRUE(table->IndexRecreated());
            EXPECT_EQ(fs::file_size(index), kIndexPageAreaStart);
            EXPECT_EQ(table->IndexFile().GetSecondaryCount(), 0);
            Close(directory, table);
        } else {
            EXPECT_EQ(ReadAll(index), damaged);
            EXPECT_EQ(directory->TableCount(), 0u);
        }
        if (holder) holder->Close();
        Reset();
    }
}

TEST_F(DataTableTest, RollbackLeavesTheFilesByteForByte) {
    for (const bool restricted : {true, false}) {
        SCOPED_TRACE(restricted ? "restricted" : "whole database");
        Create(true);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = Open(directory);
        AppendRecord(*table, 1);  // outside a transaction, as a cursor writes at once:
        table->FlushBuffers({});
        const std::vector<std::string> before = Snapshot();
        const std::uint32_t counter = table->GetDataChangeCount();

        directory->StartTransaction(restricted ? std::vector<std::string>{"agencias.DAT"}
                                               : std::vector<std::string>{});
        ASSERT_TRUE(table->InTransaction());
        for (int code = 2; code < 40; ++code) AppendRecord(*table, code);
        AddPageAndBlock(*table);
        table->FlushBuffers(
            {.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
        table->LockRecord(1);
        table->UnlockRecord(1);
        EXPECT_TRUE(table->IsRecordLockDeferred(1));
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(table->DataFile().GetRecordCount(), 39);

        directory->RollbackTransaction();
        EXPECT_FALSE(table->InTransaction());
        EXPECT_FALSE(table->IsRecordLockDeferred(1));
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
        EXPECT_EQ(table->GetDataChangeCount(), counter);
        EXPECT_EQ(DirtyUnits(table->DataFile()), 0);
        // The table's transaction byte is free again: another user can start a transaction.
        TDataTable* other = Open(Directory(*second));
        Directory(*second)->StartTransaction({std::string(kTable)});
        EXPECT_TRUE(other->InTransaction());
        Directory(*second)->RollbackTransaction();
        Close(Directory(*second), other);
        Close(directory, table);
        Reset();
    }
}

// A transaction that holds many times more records than the cache's limit, with reads of older
// records between the appends: a rollback leaves the files byte for byte, a commit writes every
// record.
TEST_F(DataTableTest, ATransactionLargerThanTheCacheRollsBackAndCommitsWhole) {
    engine.MaxTableDataBufferCount = 8;
    constexpr std::int32_t kOlder = 20;
    constexpr std::int32_t kPending = 3000;
    const auto codeOf = [](TDataTable& table, std::int32_t slot) {
        TRecord* record = nullptr;
        EXPECT_TRUE(table.GetRecord(nullptr, record, TReadAheadDirection::None, false,
                                    static_cast<std::uint32_t>(slot)));
        std::int32_t code = 0;
        record->GetData(table.GetFieldDef(1)->Offset + 1u, &code, sizeof code);
        table.ReleaseRecord(record);
        return code;
    };
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        Create(false);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = Open(directory);
        for (std::int32_t code = 1; code <= kOlder; ++code) AppendRecord(*table, code);
        table->FlushBuffers({.Trim = true});
        const std::vector<std::string> before = Snapshot();

        directory->StartTransaction({});
        for (std::int32_t code = kOlder + 1; code <= kOlder + kPending; ++code) {
            AppendRecord(*table, code);
            if (code % 10 == 0) {
                EXPECT_EQ(codeOf(*table, code % kOlder + 1), code % kOlder + 1);
            }
        }
        // Pending records read back, the oldest ones among them long out of the cache's reach.
        for (std::int32_t slot = kOlder + 1; slot <= kOlder + kPending; slot += 97) {
            EXPECT_EQ(codeOf(*table, slot), slot);
        }
        EXPECT_EQ(Snapshot(), before);
        table->DataFile().CheckInvariants();
        if (commit) {
            directory->CommitTransaction(false, true);
            EXPECT_EQ(RecordCountOnDisk(), kOlder + kPending);
            table->FlushBuffers({.Trim = true});
            for (std::int32_t slot = 1; slot <= kOlder + kPending; ++slot) {
                ASSERT_EQ(codeOf(*table, slot), slot);
            }
        } else {
            directory->RollbackTransaction();
            EXPECT_EQ(Snapshot(), before);
            EXPECT_EQ(table->DataFile().GetRecordCount(), kOlder);
        }
        EXPECT_EQ(DirtyUnits(table->DataFile()), 0);
        Close(directory, table);
        Reset();
    }
}

TEST_F(DataTableTest, CommitWritesTheTransactionAndMovesTheChangeCounter) {
    Create(true);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    const std::uint32_t counter = table->GetDataChangeCount();
    directory->StartTransaction({std::string(kTable)});
    for (int code = 1; code <= 5; ++code) AppendRecord(*table, code);
    AddPageAndBlock(*table);
    table->FlushBuffers({});
    table->LockRecord(3);
    table->UnlockRecord(3);

    // An intermediate commit writes and keeps the transaction and its locks.
    directory->CommitTransaction(false, false);
    EXPECT_TRUE(directory->TransactionActive());
    EXPECT_TRUE(table->InTransaction());
    EXPECT_TRUE(table->LockSlot()->TransLocked());
    EXPECT_FALSE(table->IsRecordLockDeferred(3));
    EXPECT_EQ(RecordCountOnDisk(), 5);
    AppendRecord(*table, 6);
    directory->CommitTransaction(true, true);
    EXPECT_FALSE(table->InTransaction());
    EXPECT_FALSE(table->LockSlot()->TransLocked());
    EXPECT_FALSE(table->LockSlot()->WriteLocked());
    EXPECT_EQ(RecordCountOnDisk(), 6);
    EXPECT_NE(table->GetDataChangeCount(), counter);
    EXPECT_EQ(DirtyUnits(table->DataFile()), 0);
    EXPECT_EQ(DirtyUnits(table->IndexFile()), 0);
    EXPECT_EQ(DirtyUnits(table->BlobFile()), 0);
    Close(directory, table);
}

// Each file sizes its cache by its own settings and its in-memory unit size: records of L
// bytes, pages of P - 13, blocks of B - 18 (P = 4,096 and B = 512 here).
TEST_F(DataTableTest, EachFileSizesItsCacheByItsOwnSettings) {
    Create(true);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    const std::uint32_t recordLength = table->DataFile().GetDiskUnitSize();
    struct Case {
        const char* file;
        const TBufferedFile& buffered;
        std::uint32_t expected;
    } cases[] = {
        {"data", table->DataFile(), 32768 / (recordLength + kBufferBookkeepingSize)},
        {"index", table->IndexFile(), 65536 / (4096 - 13 + kBufferBookkeepingSize)},
        {"BLOB", table->BlobFile(), 32768 / (512 - 18 + kBufferBookkeepingSize)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.buffered.BufferCapacity(), c.expected) << c.file;
    }
    Close(directory, table);

    // Other settings are taken at the next open, each by its own file.
    engine.MaxTableDataBufferCount = 3;
    engine.MaxTableIndexBufferSize = 2 * (4096 - 13 + kBufferBookkeepingSize);
    engine.MaxTableBlobBufferSize = 0;
    engine.MaxTableBlobBufferCount = 7;
    table = Open(directory);
    EXPECT_EQ(table->DataFile().BufferCapacity(), 3u);
    EXPECT_EQ(table->IndexFile().BufferCapacity(), 2u);
    EXPECT_EQ(table->BlobFile().BufferCapacity(), 1u) << "size 0 allows one buffer";
    Close(directory, table);
}

// A commit with flush, and the close of an exclusive table that wrote anything, keep what they
// overwrite in the journal on the disk before the first byte of the table is written, flush
// every file they wrote, and only then make the journal void on the disk (their commit point):
// a power loss at any moment leaves the table as before the write-back or as after it.
TEST_F(DataTableTest, FlushesToDiskKeepTheJournalOnTheDiskBeforeTheTable) {
    Create(true);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    directory->StartTransaction({std::string(kTable)});
    for (int code = 1; code <= 3; ++code) AppendRecord(*table, code);
    AddPageAndBlock(*table);
    {
        TDiskTrace trace;
        directory->CommitTransaction(true, true);
        EXPECT_EQ(trace.CheckJournalledFlush(TableFiles()), "") << "commit with flush";
    }
    Close(directory, table);

    table = Open(directory, true);
    AppendRecord(*table, 4);
    AddPageAndBlock(*table);
    {
        TDiskTrace trace;
        Close(directory, table);
        EXPECT_EQ(trace.CheckJournalledFlush(TableFiles()), "") << "exclusive close";
    }
    EXPECT_EQ(RecordCountOnDisk(), 4);

    // Units written back earlier (as an eviction does) wait for the journal too, and are
    // flushed before the commit point.
    table = Open(directory, true);
    {
        TDiskTrace trace;
        AppendRecord(*table, 5);
        ASSERT_TRUE(table->DataFile().WriteBackDirty(true));
        Close(directory, table);
        EXPECT_EQ(trace.CheckJournalledFlush(TableFiles()), "") << "after eviction";
    }
    EXPECT_EQ(RecordCountOnDisk(), 5);
}

// A flush to disk passes over the files nothing was written to since their last flush: a change
// of records alone, part of it written back early (as an eviction does), flushes the data file
// and the journal and neither the index nor the BLOB file.
TEST_F(DataTableTest, AFlushPassesOverTheFilesNothingWasWrittenTo) {
    Create(true);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory, true);
    TDiskTrace trace;
    AppendRecord(*table, 1);
    ASSERT_TRUE(table->DataFile().WriteBackDirty(true));
    AppendRecord(*table, 2);
    Close(directory, table);
    EXPECT_EQ(trace.CheckJournalledFlush(TableFiles()), "");
    const std::string data = fs::path(TableFiles()[0]).filename().string();
    for (const TDiskTrace::TEvent& event : trace.events) {
        if (event.Kind == TDiskStepKind::FlushFolder) continue;
        EXPECT_TRUE(event.File == data || event.File.ends_with(".jnl"))
            << event.File << (event.Kind == TDiskStepKind::FlushFile ? " flushed" : " written");
    }
    EXPECT_EQ(RecordCountOnDisk(), 2);
}

// A commit whose write fails part-way - at every write it makes - leaves the files byte for
// byte as they were before the transaction, and nothing cached that a later write could finish.
TEST_F(DataTableTest, AFailedCommitWriteLeavesNoDirtyUnit) {
    bool failed = true;
    for (std::uint64_t failingWrite = 1; failed; ++failingWrite) {
        SCOPED_TRACE("failing write " + std::to_string(failingWrite));
        Create(true);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = Open(directory);
        // The files already hold records, pages and blocks that the transaction overwrites.
        table->WriteLock();
        for (int code = 1; code <= 2; ++code) AppendRecord(*table, code);
        AddPageAndBlock(*table);
        table->FlushBuffers({});
        table->WriteUnlock();
        const std::vector<std::string> before = Snapshot();
        directory->StartTransaction({std::string(kTable)});
        for (int code = 3; code <= 5; ++code) AppendRecord(*table, code);
        AddPageAndBlock(*table);
        TRecord* first = nullptr;
        ASSERT_TRUE(table->GetRecord(nullptr, first, TReadAheadDirection::None, false, 1));
        const std::int32_t changed = 99;
        first->SetData(table->GetFieldDef(1)->Offset + 1u, &changed, sizeof changed);
        table->ReleaseRecord(first);
        table->FlushBuffers({});

        SetFailingWrite(failingWrite, EIO);
        const int code = ErrorCodeOf([&] { directory->CommitTransaction(true, true); });
        SetFailingWrite(0);
        failed = code != 0;
        if (!failed) {
            // Past the commit's last write: the whole transaction is there.
            EXPECT_GT(failingWrite, 3u);
            EXPECT_EQ(RecordCountOnDisk(), 5);
            Close(directory, table);
            Reset();
            break;
        }
        EXPECT_EQ(code, KESTRA_WRITEERR);
        EXPECT_FALSE(table->InTransaction());
        EXPECT_EQ(DirtyUnits(table->DataFile()), 0);
        EXPECT_EQ(DirtyUnits(table->IndexFile()), 0);
        EXPECT_EQ(DirtyUnits(table->BlobFile()), 0);
        EXPECT_TRUE(Snapshot() == before) << "the files differ from before the transaction";
        // The headers are the ones on disk.
        EXPECT_EQ(table->DataFile().GetRecordCount(), RecordCountOnDisk());
        EXPECT_EQ(RecordCountOnDisk(), 2);
        EXPECT_FALSE(table->LockSlot()->TransLocked());
        EXPECT_FALSE(table->LockSlot()->WriteLocked());

        // An unrelated write afterwards writes nothing of the failed transaction.
        table->WriteLock();
        table->FlushBuffers({.ForceDataHeader = true});
        table->WriteUnlock();
        EXPECT_EQ(RecordCountOnDisk(), 2);
        directory->RollbackTransaction();
        EXPECT_FALSE(directory->TransactionActive());
        Close(directory, table);
        Reset();
    }
}

// A transaction over two tables whose commit fails at any of its writes: the table that
// committed first is put back too, so both tables' files are byte for byte as before.
TEST_F(DataTableTest, AFailedCommitOverTwoTablesLeavesNeitherChanged) {
    const std::string names[] = {std::string(kTable), "Empresas"};
    bool failed = true;
    for (std::uint64_t failingWrite = 1; failed; ++failingWrite) {
        SCOPED_TRACE("failing write " + std::to_string(failingWrite));
        TDataDirectory* directory = Directory(*session);
        std::vector<TDataTable*> tables;
        std::vector<std::string> before;
        for (const std::string& name : names) {
            Create(false, name);
            tables.push_back(Open(directory, false, name));
            TDataTable& table = *tables.back();
            table.WriteLock();
            AppendRecord(table, 1);
            table.FlushBuffers({});
            table.WriteUnlock();
        }
        before = SnapshotOf(names);
        directory->StartTransaction({names[0], names[1]});
        for (TDataTable* table : tables) {
            for (int code = 2; code <= 3; ++code) AppendRecord(*table, code);
            AddPageAndBlock(*table);
            table->FlushBuffers({});
        }
        SetFailingWrite(failingWrite, EIO);
        const int code = ErrorCodeOf([&] { directory->CommitTransaction(true, true); });
        SetFailingWrite(0);
        failed = code != 0;
        const std::vector<std::string> after = SnapshotOf(names);
        if (failed) {
            EXPECT_EQ(code, KESTRA_WRITEERR);
            EXPECT_TRUE(after == before) << "a table's files differ from before the transaction";
            // A table that did not come to commit still holds its changes until the rollback.
            directory->RollbackTransaction();
            for (TDataTable* table : tables) {
                EXPECT_FALSE(table->InTransaction());
                EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
            }
        } else {
            // Past the commit's last write: both tables hold the whole transaction.
            EXPECT_GT(failingWrite, 2u);
            for (TDataTable* table : tables) EXPECT_EQ(table->DataFile().GetRecordCount(), 3);
        }
        EXPECT_FALSE(directory->TransactionActive());
        for (TDataTable* table : tables) Close(directory, table);
        Reset();
        for (const std::string& file : TableFiles(names[1])) fs::remove(file);
    }
}

// A transaction over two tables, one of which holds part of a write that could not be taken
// back: every commit of it (with or without its end) refuses before any table writes, the
// transaction stays whole, and only its rollback ends it; the next transaction commits.
TEST_F(DataTableTest, ATransactionHoldingPartOfAFailedWriteCommitsNothing) {
    const std::string names[] = {std::string(kTable), "Empresas"};
    TDataDirectory* directory = Directory(*session);
    std::vector<TDataTable*> tables;
    for (const std::string& name : names) {
        Create(false, name);
        tables.push_back(Open(directory, false, name));
    }
    const std::vector<std::string> before = SnapshotOf(names);
    directory->StartTransaction({names[0], names[1]});
    for (TDataTable* table : tables) AppendRecord(*table, 1);
    tables[1]->MarkTransactionUnsound();
    for (const bool end : {false, true}) {
        EXPECT_EQ(ErrorCodeOf([&] { directory->CommitTransaction(true, end); }), KESTRA_WRITEERR);
        EXPECT_TRUE(directory->TransactionActive());
        for (TDataTable* table : tables) EXPECT_TRUE(table->InTransaction());
        EXPECT_TRUE(SnapshotOf(names) == before)
            << "a table's files differ from before the transaction";
    }
    directory->RollbackTransaction();
    EXPECT_FALSE(tables[1]->TransactionUnsound());
    directory->StartTransaction({names[0], names[1]});
    for (TDataTable* table : tables) AppendRecord(*table, 1);
    directory->CommitTransaction(true, true);
    for (TDataTable* table : tables) EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
    for (TDataTable* table : tables) Close(directory, table);
    Reset();
    for (const std::string& file : TableFiles(names[1])) fs::remove(file);
}

TEST_F(DataTableTest, AnIndexOnlyChangeMovesTheDataChangeCounter) {
    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    TDataTable* other = Open(Directory(*second));
    ASSERT_NE(other, table);
    EXPECT_FALSE(other->ReadLock());
    other->ReadUnlock();

    table->WriteLock();
    AddPageAndBlock(*table);
    table->FlushBuffers({});
    table->WriteUnlock();
    // The other user's next lock sees the change and drops its caches.
    EXPECT_TRUE(other->ReadLock());
    other->ReadUnlock();
    EXPECT_EQ(other->GetPageCount(), 1u);
    EXPECT_FALSE(other->ReadLock());
    other->ReadUnlock();
    Close(Directory(*second), other);
    Close(directory, table);
}

TEST_F(DataTableTest, RecordTableAndSemaphoreLocksBetweenTwoUsers) {
    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    AppendRecord(*table, 1);
    AppendRecord(*table, 2);
    table->FlushBuffers({});
    TDataTable* other = Open(Directory(*second));

    table->LockRecord(1);
    table->ReadUnlock();
    EXPECT_TRUE(table->IsRecordLocked(1));
    EXPECT_EQ(ErrorCodeOf([&] { table->LockRecord(1); }), KESTRA_RECLOCKFAILED);
    EXPECT_EQ(ErrorCodeOf([&] { table->LockRecord(0); }), KESTRA_RECLOCKFAILED);
    EXPECT_EQ(ErrorCodeOf([&] { other->LockRecord(1); }), KESTRA_RECLOCKFAILED);
    other->ReadUnlock();
    EXPECT_FALSE(other->LockSlot()->ReadLocked());  // released while it waited and gave up
    EXPECT_EQ(ErrorCodeOf([&] { other->LockAllRecords(); }), KESTRA_LOCKED);
    EXPECT_EQ(ErrorCodeOf([&] { table->LockAllRecords(); }), KESTRA_LOCKED);  // holds a record
    other->LockRecord(2);
    other->ReadUnlock();
    EXPECT_EQ(ErrorCodeOf([&] { other->UnlockRecord(1); }), KESTRA_UNLOCKFAILED);
    other->UnlockRecord(2);

    // Inside a transaction an unlock waits for its end.
    directory->StartTransaction({std::string(kTable)});
    table->UnlockRecord(1);
    EXPECT_FALSE(table->IsRecordLocked(1));
    EXPECT_TRUE(table->IsRecordLockDeferred(1));
    EXPECT_EQ(ErrorCodeOf([&] { other->LockRecord(1); }), KESTRA_RECLOCKFAILED);
    other->ReadUnlock();
    table->LockRecord(1);  // taken back without a new byte lock
    EXPECT_TRUE(table->IsRecordLocked(1));
    table->UnlockRecord(1);
    directory->CommitTransaction(false, true);
    EXPECT_FALSE(table->IsRecordLockDeferred(1));
    other->LockRecord(1);
    other->ReadUnlock();
    other->UnlockRecord(1);

    // The table lock: records cannot be locked elsewhere; it is given back at once outside a
    // transaction.
    table->LockAllRecords();
    EXPECT_TRUE(table->TableLocked());
    EXPECT_FALSE(table->LockRecord(2));  // covered by the table lock
    EXPECT_EQ(ErrorCodeOf([&] { other->LockRecord(2); }), KESTRA_RECLOCKFAILED);
    other->ReadUnlock();
    table->UnlockAllRecords();
    EXPECT_EQ(ErrorCodeOf([&] { table->UnlockAllRecords(); }), KESTRA_UNLOCKFAILED);
    other->LockAllRecords();
    other->UnlockAllRecords();

    // Semaphores.
    EXPECT_FALSE(table->LockSemaphore(0));
    EXPECT_FALSE(table->LockSemaphore(static_cast<std::int32_t>(kSemaphoreCount) + 1));
    EXPECT_TRUE(table->LockSemaphore(7));
    EXPECT_TRUE(table->IsSemaphoreLocked(7));
    EXPECT_FALSE(other->LockSemaphore(7));
    EXPECT_TRUE(other->LockSemaphore(8));
    table->ReleaseSemaphores();
    EXPECT_TRUE(other->LockSemaphore(7));

    // Closing releases what a user still holds.
    other->LockRecord(2);
    other->ReadUnlock();
    Close(Directory(*second), other);
    table->LockRecord(2);
    table->ReadUnlock();
    Close(directory, table);
}

// A transaction's appends beyond the last record: the first new slot takes its byte lock, the
// next ones none (no one else sees or appends them before the commit), and the locks end as
// before: others' table lock stays out meanwhile, an edit open across a commit keeps its byte,
// and nothing stays locked afterwards.
TEST_F(DataTableTest, RecordLocksOfATransactionsNewSlots) {
    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    AppendRecord(*table, 1);
    table->FlushBuffers({});
    TDataTable* other = Open(Directory(*second));
    // As a cursor appends: the slot locked, the record written, the lock released.
    const auto append = [&](std::int32_t code) {
        const std::int32_t slot = table->GetFreeRecordHead();
        table->LockRecord(slot);
        AppendRecord(*table, code);
        table->UnlockRecord(slot);
        return slot;
    };
    const auto otherLocks = [&](std::int32_t r) {
        const int code = ErrorCodeOf([&] { other->LockRecord(r); });
        other->ReadUnlock();
        if (code == 0) other->UnlockRecord(r);
        return code == 0;
    };

    directory->StartTransaction({std::string(kTable)});
    for (std::int32_t code = 2; code <= 4; ++code) EXPECT_EQ(append(code), code);
    EXPECT_FALSE(table->IsRecordLockUnseen(2));
    EXPECT_TRUE(table->IsRecordLockUnseen(3));
    EXPECT_TRUE(table->IsRecordLockUnseen(4));
    EXPECT_TRUE(table->IsRecordLockDeferred(3));
    EXPECT_EQ(ErrorCodeOf([&] { other->LockAllRecords(); }), KESTRA_LOCKED);
    table->LockRecord(4);  // an edit of a new record, open across the commit
    table->LockRecord(3);  // taken back without a byte
    table->UnlockRecord(3);
    directory->CommitTransaction(false, false);
    EXPECT_TRUE(table->IsRecordLocked(4));
    EXPECT_FALSE(table->IsRecordLockUnseen(4));
    EXPECT_TRUE(otherLocks(2));
    EXPECT_TRUE(otherLocks(3));
    EXPECT_FALSE(otherLocks(4));

    // After the commit the next new slot takes its byte again; a rollback releases them too.
    EXPECT_EQ(append(5), 5);
    EXPECT_EQ(append(6), 6);
    EXPECT_FALSE(table->IsRecordLockUnseen(5));
    EXPECT_TRUE(table->IsRecordLockUnseen(6));
    directory->RollbackTransaction();
    EXPECT_FALSE(table->IsRecordLockDeferred(6));
    EXPECT_FALSE(table->IsRecordLockUnseen(6));
    table->UnlockRecord(4);
    other->LockAllRecords();
    other->UnlockAllRecords();

    // Outside a transaction every append takes its own byte.
    EXPECT_EQ(append(5), 5);
    table->LockRecord(6);
    EXPECT_FALSE(table->IsRecordLockUnseen(6));
    EXPECT_FALSE(otherLocks(6));
    table->UnlockRecord(6);
    EXPECT_TRUE(otherLocks(6));
    Close(Directory(*second), other);
    Close(directory, table);
}

// The code of the record in slot n, read through the table.
std::int32_t CodeOf(TDataTable& table, std::uint32_t n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(table.GetRecord(nullptr, record, TReadAheadDirection::None, false, n));
    if (record == nullptr) return -1;
    std::int32_t code = 0;
    record->GetData(table.GetFieldDef(1)->Offset + 1u, &code, sizeof code);
    table.ReleaseRecord(record);
    return code;
}

// Under a read lock, with the caches dropped and the headers read again: the table holds the
// records of codes 1 to records, each in its slot.
void ExpectCodesReadAfresh(TDataTable& table, std::int32_t records) {
    table.ReadLock();
    table.DiscardBuffers({.RereadHeaders = true});
    EXPECT_EQ(table.DataFile().GetRecordCount(), records);
    for (std::int32_t n = 1; n <= records; ++n) {
        EXPECT_EQ(CodeOf(table, static_cast<std::uint32_t>(n)), n);
    }
    table.ReadUnlock();
}

// States the table object never reaches by its own operations: the check finds each of them and
// is quiet again once the state is put back.
TEST_F(DataTableTest, TheInvariantCheckFindsBrokenTableStates) {
    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    AppendRecord(*table, 1);
    table->FlushBuffers({});
    struct Case {
        const char* name;
        std::function<void(bool)> set;
    };
    const Case cases[] = {
        {"exclusive with a lock slot", [&](bool on) { table->SetExclusive(on); }},
        {"read-only and written", [&](bool on) { table->SetReadOnly(on); }},
    };
    ASSERT_NE(table->LockSlot(), nullptr);
    ASSERT_TRUE(table->Written());
    table->CheckInvariants();
    for (const Case& c : cases) {
        c.set(true);
        EXPECT_THROW(table->CheckInvariants(), platform::EProgrammingError) << c.name;
        c.set(false);
        table->CheckInvariants();
    }
    Close(directory, table);
}

TEST_F(DataTableTest, EncryptedTablesNeedTheirPassword) {
    session->AddPassword("segredo");
    TTableDefinition definition = Definition(true);
    definition.Encrypted = true;
    definition.Password = "segredo";
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = directory->CreateTable(kTable, definition, false);
    EXPECT_TRUE(table->IsEncrypted());
    EXPECT_EQ(table->GetPassword(), "segredo");
    AppendRecord(*table, 0x2A2A2A2A);
    Close(directory, table);
    // Nothing of the record is stored in clear.
    const std::string data = ReadAll(TableFiles()[0]);
    EXPECT_EQ(data.find(std::string(4, '\x2A')), std::string::npos);

    // Another session without the password is refused; with it the record reads back.
    EXPECT_EQ(ErrorCodeOf([&] { Open(Directory(*second)); }), KESTRA_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(Directory(*second)->TableCount(), 0u);
    second->AddPassword("outra");
    second->AddPassword("segredo");
    TDataTable* other = Open(Directory(*second));
    EXPECT_EQ(other->GetPassword(), "segredo");
    EXPECT_EQ(CodeOf(*other, 1), 0x2A2A2A2A);
    other->ReadUnlock();
    Close(Directory(*second), other);

    // Creating an encrypted table with a password the session does not know (and no one to
    // ask) fails and leaves no file.
    definition.Password = "desconhecida";
    EXPECT_EQ(ErrorCodeOf([&] { directory->CreateTable("Empresas", definition, false); }),
              KESTRA_NOTSUFFTABLERIGHTS);
    for (const std::string& file : TableFiles("Empresas")) EXPECT_FALSE(fs::exists(file));
}

TEST_F(DataTableTest, ExclusiveTablesWriteAtCloseAndTemporaryOnesMayDropTheirChanges) {
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = directory->CreateTable(kTable, Definition(false), false);
    AppendRecord(*table, 1);
    EXPECT_EQ(RecordCountOnDisk(), 0);  // an exclusive table writes at close
    Close(directory, table);
    EXPECT_EQ(RecordCountOnDisk(), 1);

    // A transaction of an exclusive table starts by writing what it holds.
    table = Open(directory, true);
    EXPECT_EQ(table->LockSlot(), nullptr);
    AppendRecord(*table, 2);
    directory->StartTransaction({std::string(kTable)});
    EXPECT_EQ(RecordCountOnDisk(), 2);
    AppendRecord(*table, 3);
    directory->RollbackTransaction();
    EXPECT_EQ(table->DataFile().GetRecordCount(), 2);
    Close(directory, table);
    EXPECT_EQ(RecordCountOnDisk(), 2);

    // A temporary table closed with discard drops its cached changes.
    TDataTable* scratch = directory->CreateTable("Scratch", Definition(false), true);
    EXPECT_TRUE(scratch->Temporary());
    const std::string before = ReadAll(folder / "Scratch.dat");
    AppendRecord(*scratch, 9);
    directory->CloseTable(scratch, {.Discard = true});
    EXPECT_EQ(ReadAll(folder / "Scratch.dat"), before);
}

// An exclusive table's held write (a cursor's append) writes nothing, however far it grows the
// cache; the next one first writes back what filled it, once a batch of dirty units (each
// write-back of a table on disk waits for its journal). A close whose writing fails at any of
// its writes or flushes puts the files back as the open found them, closes them and reports
// the failure; the next open finds that state, sound.
TEST_F(DataTableTest, AnExclusiveTablesHeldWritesAndItsFailedClose) {
    engine.MaxTableDataBufferSize = 1024;
    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory, true);
    const std::uint32_t limit = table->DataFile().GetMaxBuffers();
    const auto seeded = static_cast<int>(std::max<std::size_t>(limit * 3, kWriteBackBatch));
    ResetFileWriteCount();
    table->BeginHeldWrite();
    for (int code = 1; code <= seeded; ++code) AppendRecord(*table, code);
    table->EndHeldWrite();
    EXPECT_EQ(FileWriteCount(), 0u);
    EXPECT_GT(table->DataFile().BufferCount(), limit);
    table->BeginHeldWrite();
    table->EndHeldWrite();
    EXPECT_GT(FileWriteCount(), 0u);
    EXPECT_LE(table->DataFile().BufferCount(), limit);
    Close(directory, table);
    ASSERT_EQ(RecordCountOnDisk(), seeded);

    for (const bool flush : {false, true}) {
        if (flush) {
            // Made anew with the same records.
            Reset();
            Create(false);
            directory = Directory(*session);
            table = Open(directory, true);
            for (int code = 1; code <= seeded; ++code) AppendRecord(*table, code);
            Close(directory, table);
        }
        const std::vector<std::string> before = Snapshot();
        for (std::uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE((flush ? "failing flush " : "failing write ") + std::to_string(nth));
            ASSERT_LT(nth, 40u);
            table = Open(directory, true);
            table->BeginHeldWrite();
            for (int code = 100; code < 100 + static_cast<int>(limit) * 2; ++code) {
                AppendRecord(*table, code);
            }
            table->EndHeldWrite();
            if (flush) {
                SetFailingFlush(nth);
            } else {
                SetFailingWrite(nth);
            }
            const int code = ErrorCodeOf([&] { Close(directory, table); });
            SetFailingWrite(0);
            SetFailingFlush(0);
            if (code == 0) break;
            EXPECT_EQ(code, KESTRA_WRITEERR);
            EXPECT_FALSE(table->FilesOpen());
            EXPECT_TRUE(Snapshot() == before) << "the files differ from the state at open";
            EXPECT_FALSE(fs::exists(folder / (std::string(kTable) + ".jnl")));
            table = Open(directory, true);
            EXPECT_EQ(table->DataFile().GetRecordCount(), seeded);
            Close(directory, table);
        }
        // The close that succeeded wrote the appends.
        table = Open(directory, true);
        EXPECT_EQ(table->DataFile().GetRecordCount(), seeded + static_cast<std::int32_t>(limit) * 2);
        Close(directory, table);
    }
    engine.MaxTableDataBufferSize = 32768;
}

// The directory's table paths with real tables: a transaction that opens its table, tables
// kept open, and a table moved into another database.
TEST_F(DataTableTest, DirectoryPathsWithRealTables) {
    Create(false);
    TDataDirectory* directory = Directory(*session);
    // A restricted transaction naming a table that is not open opens it without a user and
    // frees it after the commit.
    directory->StartTransaction({"AGENCIAS"});
    ASSERT_EQ(directory->TableCount(), 1u);
    TDataTable* enrolled = directory->Table(0);
    EXPECT_EQ(enrolled->OpenCount(), 0);
    EXPECT_TRUE(enrolled->InTransaction());
    AppendRecord(*enrolled, 1);
    directory->CommitTransaction(true, true);
    EXPECT_EQ(directory->TableCount(), 0u);
    EXPECT_EQ(RecordCountOnDisk(), 1);

    // Kept open: the last close leaves the files open; a delete closes them first.
    TDataDirectory* kept =
        second->OpenDataDirectory("Velantrisk", folder.Path(), {.KeepTablesOpen = true});
    TDataTable* table = Open(kept);
    Close(kept, table);
    ASSERT_EQ(kept->TableCount(), 1u);
    EXPECT_TRUE(table->FilesOpen());
    EXPECT_EQ(CodeOf(*table, 1), 1);
    table->ReadUnlock();
    // Made anew over the kept object.
    TDataTable* remade = kept->CreateTable(kTable, Definition(false), false);
    EXPECT_EQ(remade, table);
    EXPECT_EQ(remade->DataFile().GetRecordCount(), 0);
    EXPECT_TRUE(remade->Exclusive());
    Close(kept, remade);
    EXPECT_EQ(RecordCountOnDisk(), 0);
    kept->DeleteTable(kTable);
    EXPECT_EQ(kept->TableCount(), 0u);
    for (const std::string& file : TableFiles()) EXPECT_FALSE(fs::exists(file)) << file;

    // Moved into another folder's database.
    Create(false);
    const std::string elsewhere = folder / "Outra";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    TDataDirectory* target = session->OpenDataDirectory("Outra", elsewhere, {});
    directory->RenameTable(kTable, target, "Empresas");
    EXPECT_FALSE(fs::exists(TableFiles()[0]));
    EXPECT_TRUE(fs::exists(elsewhere + "/Empresas.dat"));
    EXPECT_TRUE(fs::exists(elsewhere + "/Empresas.idx"));
    TDataTable* moved = Open(target, false, "Empresas");
    EXPECT_EQ(moved->DataFile().GetRecordCount(), 0);
    Close(target, moved);
}

TEST_F(DataTableTest, UnitsAllocatedAndLeftUnchangedReachTheFile) {
    Create(true);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory, true);  // written at close
    const std::uint32_t pages = table->GetPageCount();
    const std::uint32_t blocks = table->GetBlockCount();
    TPage* page = nullptr;
    ASSERT_TRUE(table->AllocatePage(nullptr, 0, page));
    table->ReleasePage(page);
    TBlock* block = nullptr;
    ASSERT_TRUE(table->AllocateBlock(nullptr, block));
    table->ReleaseBlock(block);
    Close(directory, table);

    table = Open(directory);
    ASSERT_EQ(table->GetPageCount(), pages + 1);
    ASSERT_EQ(table->GetBlockCount(), blocks + 1);
    ASSERT_TRUE(table->GetPage(nullptr, 0, page, pages + 1));
    EXPECT_EQ(page->GetEntryCount(), 0);
    table->ReleasePage(page);
    ASSERT_TRUE(table->GetBlock(nullptr, block, blocks + 1));
    EXPECT_EQ(block->GetUsedSize(), 0);
    table->ReleaseBlock(block);
    // A reference past the last unit reads past the end of the file, never an append.
    EXPECT_EQ(ErrorCodeOf([&] { table->GetBlock(nullptr, block, blocks + 2); }), KESTRA_READERR);
    EXPECT_EQ(ErrorCodeOf([&] { table->GetPage(nullptr, 0, page, pages + 2); }), KESTRA_READERR);
    TRecord* record = nullptr;
    for (const std::uint32_t past : {1u, 2u}) {
        EXPECT_EQ(ErrorCodeOf([&] {
                      table->GetRecord(nullptr, record, TReadAheadDirection::None, false,
                                       table->GetRecordSlotCount() + past);
                  }),
                  KESTRA_READERR)
            << past;
    }
    EXPECT_EQ(table->GetPageCount(), pages + 1);
    EXPECT_EQ(table->GetBlockCount(), blocks + 1);
    table->ReadUnlock();
    Close(directory, table);
}

TEST_F(DataTableTest, LongFoldersAndFileNamesAreRefusedNeverCut) {
    const auto RemoveFolders = [this] {
        for (const auto& entry : fs::directory_iterator(folder.Dir())) fs::remove_all(entry);
    };
    struct Case {
        const char* name;
        std::size_t folderLength;  // without the trailing "/"
        TEngineErrorCode openError;
        TEngineErrorCode createError;
    };
    // "kestra.lck" takes 10 bytes after the "/", "Agencias.dat" 12.
    const Case cases[] = {
        {"lock file and table files fit", 240, 0, 0},
        {"lock file fits to the byte, table file names do not", 244, 0, KESTRA_NAMETOOLONG},
        {"too deep for the lock file", 245, KESTRA_PATHTOODEEP, 0},
    };
    for (const Case& c : cases) {
        // Nested folders of at most 100 bytes each, up to the length.
        std::string path = folder.Dir();
        ASSERT_LT(path.size() + 2, c.folderLength) << c.name;
        while (path.size() < c.folderLength) {
            const std::size_t left = c.folderLength - path.size();
            std::size_t part = std::min<std::size_t>(100, left - 1);
            if (left - 1 - part == 1) --part;  // never leave one byte: "/" needs a name after it
            path += "/" + std::string(part, 'p');
        }
        fs::create_directories(path);
        ASSERT_EQ(path.size(), c.folderLength) << c.name;

        TDataDirectory* directory = nullptr;
        std::string message;
        try {
            directory = session->OpenDataDirectory("Velantrisk", path, {});
        } catch (const EKESTRAEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), c.openError) << c.name;
            message = error.ErrorText();
        }
        if (c.openError != 0) {
            EXPECT_EQ(directory, nullptr) << c.name;
            EXPECT_NE(message.find("too deep"), std::string::npos) << message;
            EXPECT_TRUE(fs::is_empty(path)) << c.name;
            RemoveFolders();
            continue;
        }
        ASSERT_NE(directory, nullptr) << c.name;
        EXPECT_FALSE(directory->ReadOnly()) << c.name;
        std::string createMessage;
        try {
            Close(directory, directory->CreateTable(kTable, Definition(false), false));
        } catch (const EKESTRAEngineError& error) {
            EXPECT_EQ(error.ErrorCode(), c.createError) << c.name;
            createMessage = error.ErrorText();
        }
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(path)) {
            files.push_back(entry.path().filename().string());
        }
        std::sort(files.begin(), files.end());
        if (c.createError == 0) {
            EXPECT_EQ(files,
                      (std::vector<std::string>{"Agencias.dat", "Agencias.idx", "kestra.lck"}))
                << c.name;
        } else {
            // Nothing under a shortened name; the message names the file.
            EXPECT_EQ(files, std::vector<std::string>{"kestra.lck"}) << c.name;
            EXPECT_NE(createMessage.find("longer than 255"), std::string::npos) << createMessage;
        }
        session->FreeDirectories();
        RemoveFolders();
    }
}

TEST_F(DataTableTest, TheIndexFileIsBackedUpAndRestored) {
    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory, true);
    const std::string elsewhere = folder / "Copias";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    table->BackupIndexFile(elsewhere);
    const std::string backup = elsewhere + "/Agencias.ibk";
    const std::string saved = ReadAll(backup);
    EXPECT_EQ(saved, ReadAll(TableFiles()[1]));

    // The index grows; the restore puts the saved file back and moves the copy home.
    AddPageAndBlock(*table);
    table->FlushBuffers({.ForceDataHeader = true, .ForceIndexHeader = true});
    ASSERT_NE(ReadAll(TableFiles()[1]), saved);
    table->RestoreIndexFile(elsewhere, false, false);
    EXPECT_EQ(table->GetPageCount(), 0u);
    Close(directory, table);
    EXPECT_EQ(ReadAll(TableFiles()[1]), saved);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(ReadAll(folder / "Agencias.ibk"), saved);

    // Keeping the current file and deleting the copy.
    table = Open(directory, true);
    table->RestoreIndexFile(folder.Path(), true, true);
    EXPECT_FALSE(fs::exists(folder / "Agencias.ibk"));
    Close(directory, table);
}

TEST_F(DataTableTest, TablesOfTheMemoryDatabase) {
    TDataDirectory* memory = session->OpenDataDirectory("Memory", "", {});
    TDataTable* table = memory->CreateTable("Resultado", Definition(true), false);
    AppendRecord(*table, 5);
    memory->CloseTable(table, {});
    EXPECT_FALSE(fs::exists(folder / "Resultado.dat"));
    EXPECT_TRUE(memory->TableExists("Resultado", false, false));
    table = memory->OpenTable("Resultado", "Resultado", {.VerifyHeaders = true});
    EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
    memory->StartTransaction({});
    AppendRecord(*table, 6);
    memory->RollbackTransaction();
    EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
    EXPECT_EQ(CodeOf(*table, 1), 5);
    table->ReadUnlock();
    memory->CloseTable(table, {});
    memory->DeleteTable("Resultado");
    EXPECT_FALSE(memory->TableExists("Resultado", false, false));
}

// Reads ahead as far as it is asked.
class TReadAheadCursor : public TFileCursor {
  public:
    std::int32_t RecordsToReadAhead(TReadAheadDirection) override { return 16; }
    std::int32_t BlobBlocksNeeded() override { return 1; }
    void LogMessage(std::string_view) override {}
};

// Records appended in the cache are not in the file yet: a read-ahead that reaches them reads
// what the file has and takes the rest from the cache.
TEST_F(DataTableTest, ReadAheadOverRecordsNotYetWritten) {
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "in a transaction");
        Create(false);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = Open(directory);
        AppendRecord(*table, 1);
        AppendRecord(*table, 2);
        table->FlushBuffers({.Trim = true});
        table->ReadUnlock();
        Close(directory, table);

        table = Open(directory, exclusive);
        if (!exclusive) directory->StartTransaction({std::string(kTable)});
        for (int code = 3; code <= 6; ++code) AppendRecord(*table, code);
        TReadAheadCursor cursor;
        TRecord* record = nullptr;
        ASSERT_TRUE(table->GetRecord(&cursor, record, TReadAheadDirection::Forward, true, 1));
        table->ReleaseRecord(record);
        EXPECT_EQ(CodeOf(*table, 1), 1);
        EXPECT_EQ(CodeOf(*table, 5), 5);
        table->ReadUnlock();
        if (!exclusive) directory->CommitTransaction(false, true);
        Close(directory, table);
        EXPECT_EQ(RecordCountOnDisk(), 6);
        Reset();
    }
}

// A peer process: runs the handler for every command it is sent and answers with its result.
// Forked before the test opens a file, so it shares no open file with the test.
class TPeer {
  public:
    explicit TPeer(std::function<std::int64_t(int)> handler)
        : peer_([handler](int in, int out) {
              int command = 0;
              while (storagetest::ForkedPeer::Receive(in, &command, sizeof command) &&
                     command != 0) {
                  std::int64_t result = -1;
                  try {
                      result = handler(command);
                  } catch (const EKESTRAEngineError& error) {
                      result = -error.ErrorCode();
                  } catch (...) {
                  }
                  if (!storagetest::ForkedPeer::Reply(out, result)) break;
              }
          }) {}
    ~TPeer() {
        const int stop = 0;
        [[maybe_unused]] const bool ignored = peer_.Send(&stop, sizeof stop);
        EXPECT_TRUE(peer_.Finish());
    }
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    std::int64_t Run(int command) {
        if (!peer_.Send(&command, sizeof command)) return INT64_MIN;
        return peer_.Answer();
    }

  private:
    storagetest::ForkedPeer peer_;
};

enum PeerCommand : int {
    kOpen = 1,
    kAppend,
    kLockRecord1,
    kUnlockRecord1,
    kLockAll,
    kUnlockAll,
    kRecordCount,
    kClose,
};

TEST_F(DataTableTest, TwoProcessesOnOneTable) {
    // The peer's own engine, session and table, made in the peer process.
    struct TPeerState {
        std::unique_ptr<TDataEngine> engine;
        std::unique_ptr<TDataSession> session;
        TDataDirectory* directory = nullptr;
        TDataTable* table = nullptr;
    };
    auto state = std::make_shared<TPeerState>();
    const std::string path = folder.Path();
    TPeer peer([state, path](int command) -> std::int64_t {
        TPeerState& s = *state;
        switch (command) {
            case kOpen:
                s.engine = std::make_unique<TDataEngine>();
                s.session = std::make_unique<TDataSession>(s.engine.get());
                s.session->SetLockRetryCount(0);
                s.session->SetLockWaitTime(1);
                s.directory = s.session->OpenDataDirectory("Velantrisk", path, {});
                s.table = s.directory->OpenTable(kTable, kTable, {.VerifyHeaders = true});
                return 0;
            case kAppend: {
                const bool dropped = s.table->WriteLock();
                AppendRecord(*s.table, 99);
                s.table->FlushBuffers({});
                s.table->WriteUnlock();
                return dropped ? 1 : 0;
            }
            case kLockRecord1: {
                s.table->LockRecord(1);
                s.table->ReadUnlock();
                return 0;
            }
            case kUnlockRecord1:
                s.table->UnlockRecord(1);
                return 0;
            case kLockAll:
                s.table->LockAllRecords();
                return 0;
            case kUnlockAll:
                s.table->UnlockAllRecords();
                return 0;
            case kRecordCount: {
                s.table->ReadLock();
                const std::int64_t count = s.table->DataFile().GetRecordCount();
                s.table->ReadUnlock();
                return count;
            }
            case kClose:
                s.directory->CloseTable(s.table, {});
                s.session.reset();
                s.engine.reset();
                return 0;
        }
        return -1;
    });

    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    ASSERT_EQ(peer.Run(kOpen), 0);

    // Change detection: the peer's append is seen at the next lock, which drops the caches.
    EXPECT_FALSE(table->ReadLock());
    table->ReadUnlock();
    ASSERT_EQ(peer.Run(kAppend), 0);
    EXPECT_TRUE(table->ReadLock());
    EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
    table->ReadUnlock();
    // And ours at the peer's.
    table->WriteLock();
    AppendRecord(*table, 2);
    table->FlushBuffers({});
    table->WriteUnlock();
    EXPECT_EQ(peer.Run(kRecordCount), 2);

    // Record locks.
    ASSERT_EQ(peer.Run(kLockRecord1), 0);
    EXPECT_EQ(ErrorCodeOf([&] { table->LockRecord(1); }), KESTRA_RECLOCKFAILED);
    EXPECT_EQ(ErrorCodeOf([&] { table->LockAllRecords(); }), KESTRA_LOCKED);
    table->LockRecord(2);
    table->ReadUnlock();
    ASSERT_EQ(peer.Run(kUnlockRecord1), 0);
    table->LockRecord(1);
    table->ReadUnlock();
    EXPECT_EQ(peer.Run(kLockRecord1), -KESTRA_RECLOCKFAILED);
    EXPECT_EQ(peer.Run(kLockAll), -KESTRA_LOCKED);
    table->ReleaseRecordLocks(false);

    // The table lock.
    table->LockAllRecords();
    EXPECT_EQ(peer.Run(kLockRecord1), -KESTRA_RECLOCKFAILED);
    table->UnlockAllRecords();
    ASSERT_EQ(peer.Run(kLockAll), 0);
    EXPECT_EQ(ErrorCodeOf([&] { table->LockRecord(1); }), KESTRA_RECLOCKFAILED);
    table->ReadUnlock();
    ASSERT_EQ(peer.Run(kUnlockAll), 0);

    // A restricted transaction of ours keeps the peer from writing until it ends.
    directory->StartTransaction({std::string(kTable)});
    AppendRecord(*table, 3);
    table->FlushBuffers({});
    EXPECT_EQ(peer.Run(kRecordCount), 2);
    directory->CommitTransaction(false, true);
    EXPECT_EQ(peer.Run(kRecordCount), 3);
    ASSERT_GE(peer.Run(kAppend), 0);
    EXPECT_TRUE(table->ReadLock());
    EXPECT_EQ(table->DataFile().GetRecordCount(), 4);
    table->ReadUnlock();

    // An index file cut off while the peer holds it is not made anew (the peer's pages would
    // be lost): the open fails and the file stays as it is. Once no one holds it, it is.
    Close(directory, table);
    const std::string index = TableFiles()[1];
    fs::resize_file(index, 700);
    const std::string cutOff = ReadAll(index);
    EXPECT_EQ(ErrorCodeOf([&] { Open(directory); }), KESTRA_READERR);
    EXPECT_EQ(ReadAll(index), cutOff);
    ASSERT_EQ(peer.Run(kClose), 0);
    table = Open(directory);
    EXPECT_TRUE(table->IndexRecreated());
    EXPECT_EQ(table->DataFile().GetRecordCount(), 4);
    Close(directory, table);
}

}  // namespace
}  // namespace engine::storage

namespace engine::storage {
namespace {

// The table opened with verified headers by a user of its own engine, as another process would.
class TOtherUser {
  public:
    explicit TOtherUser(const std::string& path)
        : session_(&engine_), directory_(session_.OpenDataDirectory("Velantrisk", path, {})) {
        session_.SetLockRetryCount(20);
        session_.SetLockWaitTime(5);
    }
    TDataTable* Open(std::string_view name = kTable) {
        return directory_->OpenTable(name, name, {.VerifyHeaders = true});
    }
    void Close(TDataTable* table) { directory_->CloseTable(table, {}); }
    TDataDirectory& Directory() { return *directory_; }

  private:
    TDataEngine engine_;
    TDataSession session_;
    TDataDirectory* directory_;
};

// Appends a record with the code under the write lock and writes it.
void AppendCommitted(TDataTable& table, std::int32_t code) {
    table.WriteLock();
    AppendRecord(table, code);
    table.FlushBuffers({});
    table.WriteUnlock();
}

// A shared table's files keep their descriptors after its last close; whatever another process
// did to the table before the next open here is seen by that open.
TEST_F(DataTableTest, ATableOpenedAgainSeesWhatAnotherProcessDidSinceItsLastClose) {
    struct Seen {
        std::int32_t records = 0;
        std::size_t fields = 0;
        std::uint32_t pages = 0;
        int error = 0;
    };
    const auto copyOver = [&](std::string_view from) {
        for (const char* extension : {".dat", ".idx"}) {
            const std::string copy = folder / "copy.tmp";
            fs::copy_file(folder / (std::string(from) + extension), copy);
            fs::rename(copy, folder / (std::string(kTable) + extension));
        }
    };
    struct Case {
        const char* name;
        std::function<void(TOtherUser&)> change;
        Seen seen;
    };
    const Case cases[] = {
        {"nothing", [](TOtherUser&) {}, {1, 2, 0}},
        {"appends a record",
         [](TOtherUser& other) {
             TDataTable* table = other.Open();
             AppendCommitted(*table, 2);
             other.Close(table);
         },
         {2, 2, 0}},
        {"adds an index page",
         [](TOtherUser& other) {
             TDataTable* table = other.Open();
             table->WriteLock();
             AddPageAndBlock(*table);
             table->FlushBuffers({});
             table->WriteUnlock();
             other.Close(table);
         },
         {1, 2, 1}},
        {"deletes the table and makes it again with another field",
         [](TOtherUser& other) {
             other.Directory().DeleteTable(kTable);
             other.Close(other.Directory().CreateTable(kTable, Definition(true), false));
         },
         {0, 3, 0}},
        {"puts copies of another table's files in its place",
         [&](TOtherUser& other) {
             TDataTable* table = other.Directory().CreateTable("Outra", Definition(false), false);
             for (std::int32_t code = 1; code <= 5; ++code) AppendRecord(*table, code);
             other.Close(table);
             copyOver("Outra");
         },
         {5, 2, 0}},
        {"makes it again encrypted",
         [](TOtherUser& other) {
             other.Directory().DeleteTable(kTable);
             TTableDefinition definition = Definition(false);
             definition.Encrypted = true;
             definition.Password = "segredo";
             other.Directory().Session()->AddPassword("segredo");
             other.Close(other.Directory().CreateTable(kTable, definition, false));
         },
         {.error = KESTRA_NOTSUFFTABLERIGHTS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove(folder / "Outra.dat");
        fs::remove(folder / "Outra.idx");
        Create(false);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = Open(directory);
        AppendCommitted(*table, 1);
        Close(directory, table);
        ASSERT_EQ(directory->TableCount(), 0u);
        EXPECT_EQ(engine.FileRegistry(false).KeptCount(), 2u) << "data and index file kept";
        ASSERT_EQ(storagetest::RunInChild([&] {
                      TOtherUser other(folder.Path());
                      c.change(other);
                      return 0;
                  }),
                  0);
        Seen seen;
        seen.error = ErrorCodeOf([&] {
            table = Open(directory);
            seen.records = table->DataFile().GetRecordCount();
            seen.fields = table->DataFile().Descriptors().size();
            seen.pages = table->GetPageCount();
            Close(directory, table);
        });
        EXPECT_EQ(seen.error, c.seen.error);
        EXPECT_EQ(seen.records, c.seen.records);
        EXPECT_EQ(seen.fields, c.seen.fields);
        EXPECT_EQ(seen.pages, c.seen.pages);
    }
    Reset();
}

// This process deletes, renames and re-creates tables whose files were kept after their last
// close; a kept descriptor refuses none of it, and the next open finds the files of the moment.
TEST_F(DataTableTest, KeptFilesRefuseNoDeleteRenameOrExclusiveOpenHere) {
    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    AppendCommitted(*table, 7);
    Close(directory, table);
    EXPECT_EQ(engine.FileRegistry(false).KeptCount(), 2u);
    // Another session of this process opens it exclusively, then renames it.
    TDataDirectory* other = Directory(*second);
    table = Open(other, true);
    EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
    Close(other, table);
    other->RenameTable(kTable, nullptr, "Movida");
    EXPECT_EQ(ErrorCodeOf([&] { Open(directory); }), KESTRA_OSENOENT);
    table = Open(directory, false, "Movida");
    EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
    Close(directory, table);
    directory->DeleteTable("Movida");
    for (const std::string& file : TableFiles("Movida")) EXPECT_FALSE(fs::exists(file));
    // Made again under the first name with other content: the new files are the ones read.
    Create(false);
    table = Open(directory);
    EXPECT_EQ(table->DataFile().GetRecordCount(), 0);
    Close(directory, table);
    // The folder's descriptors go with the last database of the folder.
    second->FreeDirectories();
    session->FreeDirectories();
    EXPECT_EQ(engine.FileRegistry(false).KeptCount(), 0u);
}

// A shared table's object outlives its last close with its cached units: the next open here
// takes it up only while nobody changed the files since, whatever another process did with them
// meanwhile (a change that leaves every file the same size and the data header's counts alike
// included); otherwise it opens the table anew, putting back a killed writer's period first.
TEST_F(DataTableTest, AKeptTableObjectServesItsCachesOnlyWhileNobodyChangedTheFiles) {
    const auto setCode = [](TDataTable& table, std::int32_t code) {
        TRecord* record = nullptr;
        ASSERT_TRUE(table.GetRecord(nullptr, record, TReadAheadDirection::None, false, 1));
        record->SetData(table.GetFieldDef(1)->Offset + 1u, &code, sizeof code);
        record->MarkDirty();
        table.ReleaseRecord(record);
    };
    const auto changeInPlace = [&](TOtherUser& other, bool exclusive, std::int32_t code) {
        TDataTable* table = other.Directory().OpenTable(
            kTable, kTable, {.VerifyHeaders = true, .Exclusive = exclusive});
        if (!exclusive) table->WriteLock();
        setCode(*table, code);
        table->FlushBuffers({});
        if (!exclusive) table->WriteUnlock();
        other.Close(table);
    };
    struct Case {
        const char* name;
        std::function<void(TOtherUser&)> change;
        bool resumed;  // the kept object served with its caches
        std::int32_t records;
        std::int32_t code;  // of the first record
    };
    const Case cases[] = {
        {"nothing", [](TOtherUser&) {}, true, 1, 1},
        {"reads it",
         [](TOtherUser& other) {
             TDataTable* table = other.Open();
             EXPECT_EQ(CodeOf(*table, 1), 1);
             other.Close(table);
         },
         true, 1, 1},
        {"appends a record",
         [](TOtherUser& other) {
             TDataTable* table = other.Open();
             AppendCommitted(*table, 2);
             other.Close(table);
         },
         false, 2, 1},
        {"changes the record in place", [&](TOtherUser& other) { changeInPlace(other, false, 5); },
         false, 1, 5},
        {"changes the record in place, exclusively",
         [&](TOtherUser& other) { changeInPlace(other, true, 6); }, false, 1, 6},
        {"is killed writing the record, leaving its journal",
         [&](TOtherUser& other) {
             TDataTable* table = other.Open();
             SetEngineFileTrace([](std::string_view file, std::int64_t offset, std::int32_t n) {
                 if (offset > 0 && n > 0 && file.ends_with(".dat")) ::kill(::getpid(), SIGKILL);
             });
             table->WriteLock();
             setCode(*table, 7);
             table->FlushBuffers({});
         },
         false, 1, 1},
        {"copies another table's files over its own, of the same sizes",
         [&](TOtherUser& other) {
             TDataTable* table = other.Directory().CreateTable("Outra", Definition(false), false);
             AppendRecord(*table, 9);
             other.Close(table);
             for (const char* extension : {".dat", ".idx"}) {
                 const std::string own = folder / (std::string(kTable) + extension);
                 ASSERT_EQ(fs::file_size(folder / (std::string("Outra") + extension)),
                           fs::file_size(own));
                 fs::copy_file(folder / (std::string("Outra") + extension), own,
                               fs::copy_options::overwrite_existing);
             }
         },
         false, 1, 9},
        {"deletes it and makes it again",
         [](TOtherUser& other) {
             other.Directory().DeleteTable(kTable);
             TDataTable* table = other.Directory().CreateTable(kTable, Definition(false), false);
             AppendRecord(*table, 4);
             other.Close(table);
         },
         false, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        fs::remove(folder / "Outra.dat");
        fs::remove(folder / "Outra.idx");
        Create(false);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = Open(directory);
        AppendCommitted(*table, 1);
        ASSERT_EQ(CodeOf(*table, 1), 1);
        Close(directory, table);
        ASSERT_EQ(directory->TableCount(), 0u);
        storagetest::RunInChild([&] {
            TOtherUser other(folder.Path());
            c.change(other);
            return 0;
        });
        table = Open(directory);
        EXPECT_EQ(table->DataFile().BufferCount() > 0, c.resumed);
        EXPECT_EQ(table->DataFile().GetRecordCount(), c.records);
        EXPECT_EQ(CodeOf(*table, 1), c.code);
        EXPECT_FALSE(fs::exists(table->JournalFileName()));
        Close(directory, table);
        // Taken up again or not, the object serves the open after it as well.
        table = Open(directory);
        EXPECT_EQ(table->DataFile().BufferCount() > 0, true);
        EXPECT_EQ(CodeOf(*table, 1), c.code);
        Close(directory, table);
    }
    Reset();
}

// A kept table object keeps its lock slot: whatever other processes register in the lock file,
// or however they die doing it, the slot is the one every process gives the table's name, so
// the read lock of the object taken up again keeps their writers out.
TEST_F(DataTableTest, AKeptTableObjectKeepsTheLockSlotEveryProcessGivesItsName) {
    const auto openShared = [](TOtherUser& other, std::string_view name) {
        other.Close(other.Directory().CreateTable(name, Definition(false), false));
        return other.Open(name);
    };
    struct Case {
        const char* name;
        std::function<void(TOtherUser&)> change;
    };
    const Case cases[] = {
        {"registers two more tables",
         [&](TOtherUser& other) {
             other.Close(openShared(other, "Outra"));
             other.Close(openShared(other, "Terceira"));
         }},
        {"is killed right after registering a table",
         [&](TOtherUser& other) {
             openShared(other, "Outra");
             ::kill(::getpid(), SIGKILL);
         }},
        {"is killed holding the lock file's write lock",
         [](TOtherUser& other) {
             other.Directory().Locks()->LockFileWriteLock();
             ::kill(::getpid(), SIGKILL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        for (const char* other : {"Outra", "Terceira"}) {
            for (const std::string& file : TableFiles(other)) fs::remove(file);
        }
        fs::remove(folder / "kestra.lck");
        Create(false);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = Open(directory);
        AppendCommitted(*table, 1);
        Close(directory, table);
        storagetest::RunInChild([&] {
            TOtherUser other(folder.Path());
            c.change(other);
            return 0;
        });
        table = Open(directory);
        EXPECT_GT(table->DataFile().BufferCount(), 0u) << "the kept object served";
        ASSERT_NE(table->LockSlot(), nullptr);
        const std::int32_t slot = table->LockSlot()->Slot();
        table->ReadLock();
        // A process that starts now finds the name at the same slot and cannot write under it.
        const int seen = storagetest::RunInChild([&] {
            TOtherUser other(folder.Path());
            TDataDirectoryLocks& locks = *other.Directory().Locks();
            const std::int32_t its = locks.RegisterTableInLockFile(kTable).Slot();
            const bool refused = !locks.LockRegion(0, 0, locks.LockMap().TableWriteRegionSize,
                                                   TableRegionStart(locks.LockMap(), its));
            return (refused ? 100 : 0) + its;
        });
        EXPECT_EQ(seen, 100 + slot);
        table->ReadUnlock();
        EXPECT_EQ(CodeOf(*table, 1), 1);
        Close(directory, table);
    }
    Reset();
}

// A kept table object taken up again sees what others do between its open and its first read
// lock (its headers were compared at the open under no lock) and between that lock and its
// close (the kept descriptors' identity), and what it wrote itself does not stop the next
// open from taking it up again.
TEST_F(DataTableTest, AKeptTableObjectTakenUpSeesChangesUntilItsNextClose) {
    const auto append = [](TOtherUser& other) {
        TDataTable* table = other.Open();
        AppendCommitted(*table, 2);
        other.Close(table);
    };
    struct Case {
        const char* name;
        // Done by another process right after the open here, before any read (none: nothing).
        std::function<void(TOtherUser&)> beforeRead;
        // Done by another process after a read here, before the close (none: nothing).
        std::function<void(TOtherUser&)> beforeClose;
        bool ownAppend;  // this object appends record 2 before its close
        std::int32_t records;
        std::int32_t records2;  // seen by the open after the close
        // That open took the kept object up: not when another process changed the files while
        // the table was open here, unless a read here looked at their lengths again.
        bool resumed2;
    };
    const Case cases[] = {
        {"another process appends before the first read", append, {}, false, 2, 2, true},
        {"another process empties the table before the first read",
         [](TOtherUser& other) {
             TDataTable* table = other.Open();
             table->WriteLock();
             table->EmptyTable();
             table->FlushBuffers({});
             table->WriteUnlock();
             other.Close(table);
         },
         {}, false, 0, 0, false},
        {"another process appends before the close", {}, append, false, 1, 2, false},
        {"this object appends", {}, {}, true, 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Create(false);
        TDataDirectory* directory = Directory(*session);
        TDataTable* table = Open(directory);
        AppendCommitted(*table, 1);
        ASSERT_EQ(CodeOf(*table, 1), 1);
        Close(directory, table);
        table = Open(directory);
        ASSERT_GT(table->DataFile().BufferCount(), 0u) << "the kept object served";
        const auto runOther = [&](const std::function<void(TOtherUser&)>& change) {
            if (!change) return;
            storagetest::RunInChild([&] {
                TOtherUser other(folder.Path());
                change(other);
                return 0;
            });
        };
        const auto expectRecords = [&](std::int32_t records) {
            table->ReadLock();
            EXPECT_EQ(table->DataFile().GetRecordCount(), records);
            for (std::int32_t r = 1; r <= records; ++r) {
                EXPECT_EQ(CodeOf(*table, static_cast<std::uint32_t>(r)), r);
            }
            table->ReadUnlock();
        };
        runOther(c.beforeRead);
        expectRecords(c.records);
        runOther(c.beforeClose);
        if (c.ownAppend) AppendCommitted(*table, 2);
        Close(directory, table);
        table = Open(directory);
        EXPECT_EQ(table->DataFile().BufferCount() > 0, c.resumed2);
        expectRecords(c.records2);
        Close(directory, table);
    }
    Reset();
}

// A kept table object taken up again reads its records from the files' mappings under its read
// lock (its lock slot's guard is on the files again), and its next close keeps it again (the
// guard is off the files: a descriptor with a guard on it is not kept), time after time.
TEST_F(DataTableTest, AKeptTableObjectTakenUpReadsFromTheMappingsAndIsKeptAgain) {
    Create(false);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    for (std::int32_t code = 1; code <= 3; ++code) AppendCommitted(*table, code);
    Close(directory, table);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        table = Open(directory);
        ASSERT_GT(table->DataFile().BufferCount(), 0u) << "the kept object served";
        table->ReadLock();
        table->DiscardBuffers({.RereadHeaders = true});
        ResetFileMappedReadCount();
        for (std::int32_t n = 1; n <= 3; ++n) {
            EXPECT_EQ(CodeOf(*table, static_cast<std::uint32_t>(n)), n);
        }
        EXPECT_GT(FileMappedReadCount(), 0u) << "records read from the mapping";
        table->ReadUnlock();
        Close(directory, table);
    }
    Reset();
}

// A writer killed after a unit of one of the files reached the disk and before the header that
// counts it: the next user puts the unfinished write back from its journal, so the table opens
// for everyone as it was before that write, nothing committed is lost, and the next writer
// takes the same unit again.
TEST_F(DataTableTest, AWriterKilledBetweenAUnitAndItsHeaderLeavesATableThatOpens) {
    struct Case {
        const char* extension;  // the file whose unit write is the last thing the writer does
        std::int32_t records;   // records committed when it dies
    };
    const Case cases[] = {{".dat", 1}, {".idx", 1}, {".blb", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        Create(true);
        {
            TOtherUser first(folder.Path());
            TDataTable* table = first.Open();
            AppendCommitted(*table, 1);
            first.Close(table);
        }
        const std::string extension = c.extension;
        const int code = storagetest::RunInChild([&] {
            TOtherUser writer(folder.Path());
            TDataTable* table = writer.Open();
            SetEngineFileTrace(
                [extension](std::string_view file, std::int64_t offset, std::int32_t count) {
                    if (offset > 0 && count > 0 && file.ends_with(extension)) {
                        ::kill(::getpid(), SIGKILL);
                    }
                });
            table->WriteLock();
            AppendRecord(*table, 2);
            AddPageAndBlock(*table);
            table->FlushBuffers({});
            return 1;  // not reached: the unit write above is the last
        });
        ASSERT_EQ(code, 128 + SIGKILL);
        const std::uintmax_t dataSize = fs::file_size(TableFiles()[0]);

        TOtherUser next(folder.Path());
        TDataTable* table = nullptr;
        ASSERT_EQ(ErrorCodeOf([&] { table = next.Open(); }), 0);
        EXPECT_EQ(table->DataFile().GetRecordCount(), c.records);
        AppendCommitted(*table, 3);
        AddPageAndBlock(*table);
        table->WriteLock();
        table->FlushBuffers({});
        table->WriteUnlock();
        EXPECT_EQ(CodeOf(*table, static_cast<std::uint32_t>(c.records) + 1), 3);
        next.Close(table);
        // The unit the killed writer left was taken for the new record.
        if (c.records == 1) {
            EXPECT_EQ(fs::file_size(TableFiles()[0]), dataSize);
        }

        TOtherUser last(folder.Path());
        ASSERT_EQ(ErrorCodeOf([&] { table = last.Open(); }), 0);
        EXPECT_EQ(table->DataFile().GetRecordCount(), c.records + 1);
        EXPECT_EQ(CodeOf(*table, 1), 1);
        last.Close(table);
        Reset();
    }
}

// A data file its creator left shorter than a header (killed before writing it) is no table:
// opens find nothing, and a create makes the table.
TEST_F(DataTableTest, ADataFileLeftWithoutItsHeaderIsNoTable) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}}) {
        SCOPED_TRACE(size);
        folder.Write(std::string(kTable) + ".dat", std::string(size, '\0'));
        TDataDirectory* directory = Directory(*session);
        EXPECT_EQ(ErrorCodeOf([&] { Open(directory); }), KESTRA_OSENOENT);
        EXPECT_EQ(directory->TableCount(), 0u);
        Create(false);
        TOtherUser other(folder.Path());
        TDataTable* table = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { table = other.Open(); }), 0);
        if (table != nullptr) other.Close(table);
        Reset();
    }
}

// A creator killed after any write of a new table's files leaves either no table (opens answer
// "not found" and a create makes it) or the whole table; never files that refuse to open. (The
// data file is written under a fresh name beside its own, which it takes only after its last
// write, flushed.)
TEST_F(DataTableTest, ACreatorKilledAtAnyWriteLeavesNoTableOrAWholeOne) {
    struct Case {
        const char* extension;  // the file of the write after which the creator dies
        bool header;            // that write is the file's header (else a later area)
        bool whole;             // the table is complete at that moment
    };
    const Case cases[] = {{".idx", true, false},
                          {".idx", false, false},
                          {".blb", true, false},
                          {".dat", false, false},
                          {".dat", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + (c.header ? " header" : " descriptors"));
        const std::string extension = c.extension;
        const bool header = c.header;
        const int code = storagetest::RunInChild([&] {
            TOtherUser creator(folder.Path());
            SetEngineFileTrace([extension, header](std::string_view file, std::int64_t offset,
                                                   std::int32_t count) {
                const bool ofFile = file.ends_with(extension) ||
                                    file.find(extension + ".") != std::string_view::npos;
                if (count > 0 && (offset == 0) == header && ofFile) {
                    ::kill(::getpid(), SIGKILL);
                }
            });
            creator.Directory().CreateTable(kTable, Definition(true), false);
            return 1;  // not reached
        });
        ASSERT_EQ(code, 128 + SIGKILL);

        {
            TOtherUser next(folder.Path());
            TDataTable* table = nullptr;
            EXPECT_EQ(ErrorCodeOf([&] { table = next.Open(); }), c.whole ? 0 : KESTRA_OSENOENT);
            if (table != nullptr) {
                EXPECT_EQ(table->DataFile().GetRecordCount(), 0);
                next.Close(table);
            }
        }
        if (!c.whole) Create(true);
        TOtherUser last(folder.Path());
        TDataTable* table = nullptr;
        ASSERT_EQ(ErrorCodeOf([&] { table = last.Open(); }), 0);
        AppendCommitted(*table, 7);
        AddPageAndBlock(*table);
        table->WriteLock();
        table->FlushBuffers({});
        table->WriteUnlock();
        last.Close(table);
        ASSERT_EQ(ErrorCodeOf([&] { table = last.Open(); }), 0);
        EXPECT_EQ(CodeOf(*table, 1), 7);
        last.Close(table);
        Reset();
    }
}

// A rename killed between the moves of the table's files leaves the table whole under its old
// name: it opens with everything committed, the new name is no table, a create under the new name
// leaves the old table alone, and the rename done again completes.
TEST_F(DataTableTest, ARenameKilledBetweenItsMovesLeavesTheTableWholeUnderOneName) {
    constexpr std::string_view kNewName = "Filiais";
    struct Case {
        const char* killedAt;  // the file about to be taken when the process dies
        bool createUnderNewName;
    };
    const Case cases[] = {{"Agencias.blb", false}, {"Agencias.dat", false}, {"Agencias.dat", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.killedAt) + (c.createUnderNewName ? " then a create" : ""));
        Create(true);
        {
            TOtherUser first(folder.Path());
            TDataTable* table = first.Open();
            AppendCommitted(*table, 1);
            AddPageAndBlock(*table);
            table->WriteLock();
            table->FlushBuffers({});
            table->WriteUnlock();
            first.Close(table);
        }
        const std::string killedAt = c.killedAt;
        const int code = storagetest::RunInChild([&] {
            TOtherUser renamer(folder.Path());
            SetOpenToLockPause([] { ::kill(::getpid(), SIGKILL); }, killedAt);
            renamer.Directory().RenameTable(kTable, nullptr, kNewName);
            return 1;  // not reached
        });
        ASSERT_EQ(code, 128 + SIGKILL);

        const auto expectWhole = [&](std::string_view name) {
            TOtherUser user(folder.Path());
            TDataTable* table = nullptr;
            ASSERT_EQ(ErrorCodeOf([&] { table = user.Open(name); }), 0);
            EXPECT_FALSE(table->IndexRecreated());
            EXPECT_EQ(table->DataFile().GetRecordCount(), 1);
            EXPECT_EQ(CodeOf(*table, 1), 1);
            user.Close(table);
        };
        expectWhole(kTable);
        {
            TOtherUser user(folder.Path());
            EXPECT_EQ(ErrorCodeOf([&] { user.Open(kNewName); }), KESTRA_OSENOENT);
            if (c.createUnderNewName) {
                const std::vector<std::string> before = Snapshot();
                TDataTable* made = user.Directory().CreateTable(kNewName, Definition(true), false);
                AppendCommitted(*made, 2);
                AddPageAndBlock(*made);
                AddPageAndBlock(*made);
                made->WriteLock();
                made->FlushBuffers({});
                made->WriteUnlock();
                user.Close(made);
                EXPECT_EQ(Snapshot(), before);
                expectWhole(kTable);
                user.Directory().DeleteTable(kNewName);
            }
            ASSERT_EQ(ErrorCodeOf([&] { user.Directory().RenameTable(kTable, nullptr, kNewName); }),
                      0);
            EXPECT_EQ(ErrorCodeOf([&] { user.Open(kTable); }), KESTRA_OSENOENT);
        }
        expectWhole(kNewName);
        for (const std::string& file : TableFiles(kTable)) EXPECT_FALSE(fs::exists(file)) << file;
        Reset();
        for (const std::string& file : TableFiles(kNewName)) fs::remove(file);
    }
}

// An index file made anew is valid the moment another user can open it: a verified open by
// another user succeeds while the first still has the table open.
TEST_F(DataTableTest, AnIndexFileMadeAnewOpensVerifiedForOthersAtOnce) {
    Create(false);
    fs::remove(TableFiles()[1]);
    TDataDirectory* directory = Directory(*session);
    TDataTable* table = Open(directory);
    ASSERT_TRUE(table->IndexRecreated());
    TOtherUser other(folder.Path());
    TDataTable* seen = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { seen = other.Open(); }), 0);
    if (seen != nullptr) other.Close(seen);
    Close(directory, table);
}

}  // namespace
}  // namespace engine::storage

namespace engine::storage {
namespace {

// The codes a user of a shared folder may meet when others create, open, rename and delete the
// same tables: not there, in use, exists, and the lock conflicts.
bool IsConflictCode(int code) {
    static const int kConflicts[] = {KESTRA_OSENOENT,     KESTRA_OSEACCES,      KESTRA_TABLEEXISTS,
                                     KESTRA_READLOCK,     KESTRA_WRITELOCK,     KESTRA_TRANSLOCK,
                                     KESTRA_LOCKED,       KESTRA_RECLOCKFAILED, KESTRA_LOCKREADLOCK,
                                     KESTRA_LOCKWRITELOCK};
    return std::find(std::begin(kConflicts), std::end(kConflicts), code) != std::end(kConflicts);
}

// Four processes work one folder for a moment: they create, open and append to, rename and
// delete three shared table names, and append numbered records to one ledger table. Only the
// conflict codes may appear, and every ledger append that succeeded is there exactly once.
TEST_F(DataTableTest, FourProcessesCreateOpenRenameDeleteAndAppendInOneFolder) {
    constexpr int kProcesses = 4;
    constexpr auto kDuration = std::chrono::milliseconds(2500);
    Create(false, "Ledger");
    const std::string path = folder.Path();
    const auto work = [&](int process) {
        TOtherUser user(path);
        std::mt19937 pick(static_cast<std::uint32_t>(process) * 7919u + 1u);
        int appended = 0;
        int unexpected = 0;
        const auto deadline = std::chrono::steady_clock::now() + kDuration;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string name = "Shared" + std::to_string(pick() % 3);
            const std::string other = "Shared" + std::to_string(pick() % 3);
            const int op = static_cast<int>(pick() % 5);
            const int code = ErrorCodeOf([&] {
                TDataDirectory& directory = user.Directory();
                switch (op) {
                    case 0:
                        directory.CloseTable(directory.CreateTable(name, Definition(false), false),
                                             {});
                        break;
                    case 1: {
                        TDataTable* table = user.Open(name);
                        AppendCommitted(*table, process);
                        user.Close(table);
                        break;
                    }
                    case 2:
                        if (name != other) directory.RenameTable(name, &directory, other);
                        break;
                    case 3:
                        directory.DeleteTable(name);
                        break;
                    default: {
                        TDataTable* table = user.Open("Ledger");
                        AppendCommitted(*table, process * 1000000 + appended + 1);
                        ++appended;
                        user.Close(table);
                        break;
                    }
                }
            });
            if (code != 0 && !IsConflictCode(code)) {
                ++unexpected;
                std::fprintf(stderr, "process %d, operation %d on %s: code %d\n", process, op,
                             name.c_str(), code);
            }
        }
        std::ofstream(folder.File("appended" + std::to_string(process))) << appended;
        return unexpected == 0 ? 0 : 1;
    };
    std::vector<std::unique_ptr<storagetest::ChildProcess>> children;
    for (int p = 1; p <= kProcesses; ++p) {
        children.push_back(std::make_unique<storagetest::ChildProcess>([&, p] { return work(p); }));
    }
    for (auto& child : children) EXPECT_EQ(child->Wait(), 0);

    TOtherUser reader(path);
    TDataTable* ledger = reader.Open("Ledger");
    std::map<std::int32_t, int> seen;
    const std::int32_t count = ledger->DataFile().GetRecordCount();
    for (std::int32_t n = 1; n <= count; ++n)
        ++seen[CodeOf(*ledger, static_cast<std::uint32_t>(n))];
    reader.Close(ledger);
    std::size_t total = 0;
    for (int p = 1; p <= kProcesses; ++p) {
        int appended = -1;
        std::ifstream(folder.File("appended" + std::to_string(p))) >> appended;
        for (int i = 1; i <= appended; ++i) {
            EXPECT_EQ(seen[p * 1000000 + i], 1) << "process " << p << ", record " << i;
        }
        total += static_cast<std::size_t>(std::max(appended, 0));
    }
    EXPECT_EQ(static_cast<std::size_t>(count), total);
    EXPECT_GT(total, 0u);
    // Every shared name that is left opens.
    for (const std::string name : {"Shared0", "Shared1", "Shared2"}) {
        if (!fs::exists(folder.File(name + ".dat"))) continue;
        TDataTable* table = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { table = reader.Open(name); }), 0) << name;
        if (table != nullptr) reader.Close(table);
    }
}

// A user who read the table from the files' mappings goes on reading them while another process
// grows the files and the next user cuts them back (a writer killed within its write period put
// back from its journal): records come from the mapping under the table lock, the cut is never
// read beyond, and what is left reads as it was.
TEST_F(DataTableTest, ReadsFromTheMappingsFollowGrowthAndCutsByOthers) {
    Create(true);
    TOtherUser reader(folder.Path());
    TDataTable* table = reader.Open();
    for (std::int32_t code = 1; code <= 3; ++code) AppendCommitted(*table, code);
    const std::uintmax_t dataSize = fs::file_size(TableFiles()[0]);
    ResetFileMappedReadCount();
    ExpectCodesReadAfresh(*table, 3);
    EXPECT_GT(FileMappedReadCount(), 0u) << "records read from the mapping";

    // Another process appends and commits: seen at once.
    ASSERT_EQ(storagetest::RunInChild([&] {
                  TOtherUser writer(folder.Path());
                  TDataTable* other = writer.Open();
                  AppendCommitted(*other, 4);
                  writer.Close(other);
                  return 0;
              }),
              0);
    ExpectCodesReadAfresh(*table, 4);
    const std::uintmax_t committedSize = fs::file_size(TableFiles()[0]);
    EXPECT_GT(committedSize, dataSize);

    // Another process grows the files within a write period and is killed; a third user puts
    // them back, cutting the files under the reader's mappings.
    ASSERT_EQ(storagetest::RunInChild([&] {
                  TOtherUser writer(folder.Path());
                  TDataTable* other = writer.Open();
                  // Killed at the first write after which the data file holds far more than
                  // was committed: before the period's end.
                  const std::string data = TableFiles()[0];
                  SetEngineFileTrace([data, committedSize](std::string_view, std::int64_t,
                                                           std::int32_t) {
                      if (fs::file_size(data) > committedSize + 4096) ::kill(::getpid(), SIGKILL);
                  });
                  other->WriteLock();
                  for (std::int32_t code = 5; code <= 200; ++code) AppendRecord(*other, code);
                  other->FlushBuffers({});
                  return 1;  // not reached
              }),
              128 + SIGKILL);
    EXPECT_GT(fs::file_size(TableFiles()[0]), committedSize);
    {
        TOtherUser next(folder.Path());
        TDataTable* other = next.Open();
        EXPECT_EQ(other->DataFile().GetRecordCount(), 4);
        next.Close(other);
    }
    EXPECT_EQ(fs::file_size(TableFiles()[0]), committedSize);
    ExpectCodesReadAfresh(*table, 4);
    reader.Close(table);
}

// A transaction's transaction byte keeps other writers out as the read lock does: its reads
// come from the mappings, whole-database and table-list transactions alike; once it ends, what
// another process commits is seen, and the lock slot holds nothing.
TEST_F(DataTableTest, ATransactionReadsFromTheMappingsAndItsEndLetsThemGo) {
    Create(true);
    TOtherUser reader(folder.Path());
    TDataTable* table = reader.Open();
    for (std::int32_t code = 1; code <= 3; ++code) AppendCommitted(*table, code);
    std::int32_t records = 3;
    for (const bool tableList : {false, true}) {
        SCOPED_TRACE(tableList ? "table-list transaction" : "whole-database transaction");
        reader.Directory().StartTransaction(
            tableList ? std::vector<std::string>{std::string(kTable)} : std::vector<std::string>{});
        table->DiscardBuffers({.RereadHeaders = true});
        ResetFileMappedReadCount();
        for (std::int32_t n = 1; n <= records; ++n) {
            EXPECT_EQ(CodeOf(*table, static_cast<std::uint32_t>(n)), n);
        }
        EXPECT_GT(FileMappedReadCount(), 0u) << "records read from the mapping";
        AppendRecord(*table, records + 1);
        reader.Directory().CommitTransaction(false, true);
        ++records;
        EXPECT_FALSE(table->LockSlot()->TransLocked());
        EXPECT_FALSE(table->LockSlot()->WriteLocked());
        EXPECT_FALSE(table->LockSlot()->ReadLocked());

        // Another process appends and commits: the next read lock sees it.
        ASSERT_EQ(storagetest::RunInChild([&] {
                      TOtherUser writer(folder.Path());
                      TDataTable* other = writer.Open();
                      AppendCommitted(*other, records + 1);
                      writer.Close(other);
                      return 0;
                  }),
                  0);
        ++records;
        ExpectCodesReadAfresh(*table, records);
    }
    reader.Close(table);
}

}  // namespace
}  // namespace engine::storage
