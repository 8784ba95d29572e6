// Failures whose outcome must follow what was reported: an edit started while another process
// moves the record's key, an alter whose copy meets a failing write, a commit whose flush to the
// disk fails, a commit after an intermediate one whose write fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/FileLayer.h"
#include "platform/core/LittleEndian.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;
using platform::LoadI32LE;
using platform::StoreI32LE;

// Cod (unique index "Codigo"), Nome.
TTableDefinition CodeDefinition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Nome", T::String, 20)};
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true)};
    return definition;
}

class FailureCasesTest : public CursorTest {
  public:
    void Fill(std::string_view table, int count) {
        auto cursor = Cursor(table);
        cursor->OpenCursor();
        for (int cod = 1; cod <= count; ++cod) AppendCode(*cursor, cod);
    }
    static void AppendCode(TDataCursor& cursor, std::int32_t cod) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        cursor.InitRecord(record.data());
        std::uint8_t bytes[4];
        StoreI32LE(bytes, cod);
        cursor.SetFieldValue(1, record.data(), bytes);
        const std::string name = "nome " + std::to_string(cod);
        cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        cursor.AppendRecord(record.data(), {.ComputeHash = true});
    }
    static bool SeekCod(TDataCursor& cursor, std::int32_t cod, std::vector<std::uint8_t>& record) {
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            std::uint8_t bytes[4] = {};
            if (!cursor.GetFieldValue(1, record.data(), bytes) && LoadI32LE(bytes) == cod) {
                return true;
            }
        }
        return false;
    }
    // Codigos made anew with codes 1 to 5, a cursor on it, and a transaction whose
    // intermediate commit deleted code 2.
    auto AfterAnIntermediateCommit(std::vector<std::uint8_t>& record) {
        Create(CodeDefinition(), "Codigos");
        Fill("Codigos", 5);
        auto cursor = Cursor("Codigos");
        cursor->OpenCursor();
        record.resize(cursor->GetRecordSize());
        directory->StartTransaction({"Codigos"});
        EXPECT_TRUE(SeekCod(*cursor, 2, record));
        cursor->DeleteRecord(record.data(), true);
        directory->CommitTransaction(false, false);
        return cursor;
    }
    std::vector<std::int32_t> Codes(std::string_view table) {
        auto cursor = Cursor(table);
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        std::vector<std::int32_t> codes;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            std::uint8_t bytes[4] = {};
            cursor->GetFieldValue(1, record.data(), bytes);
            codes.push_back(LoadI32LE(bytes));
        }
        return codes;
    }
};

// The other process holds record 5's lock and moves its key far away; our edit of record 5,
// started meanwhile, waits for the lock, finds the record gone from its place and raises 8708,
// releasing the lock it took; a new edit of the record then locks it. Our edit waits as long as
// a busy machine may keep the other process from its change (255 retries of 100 ms).
TEST_F(FailureCasesTest, AnEditWhoseRecordMovedAwayReleasesTheSlotItLocked) {
    session->SetLockRetryCount(255);
    Create(CodeDefinition(), "Codigos");
    Fill("Codigos", 8);
    auto cursor = Cursor("Codigos");
    cursor->OpenCursor();
    cursor->SetIndexName("Codigo");
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    ASSERT_TRUE(SeekCod(*cursor, 5, record));
    const std::int32_t slot = LoadI32LE(record.data() + 1);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string path = folder.Path();
    testsupport::ChildProcess other([&] {
        ::close(ready[0]);
        TDataEngine engine;
        TDataSession session(&engine);
        TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", path, {});
        TDataCursor peer(directory);
        peer.SetTableName("Codigos");
        peer.OpenCursor();
        peer.SetIndexName("Codigo");
        std::vector<std::uint8_t> row(peer.GetRecordSize());
        if (!SeekCod(peer, 5, row) || peer.GetCurRecord(row.data(), true) != 0) return 1;
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::uint8_t bytes[4];
        StoreI32LE(bytes, 500);
        peer.SetFieldValue(1, row.data(), bytes);
        peer.ModifyRecord(row.data(), {.UnlockAfterPost = true, .Reposition = true});
        return 0;
    });
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(Raised([&] { cursor->GetCurRecord(record.data(), true); }).Code,
              KESTRA_KEYORRECDELETED);
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_FALSE(cursor->Table()->IsRecordLocked(slot));
    ASSERT_TRUE(SeekCod(*cursor, 500, record));
    EXPECT_EQ(cursor->GetCurRecord(record.data(), true), 0);
    cursor->CancelRecord();
}

// An alter that rewrites every record, with the n-th write failing for every n: a failure is
// reported and the old table stays as it was, sound, without a temporary table beside it; or
// the alter reports success and the table has the new field size. Never a data-lost question.
TEST_F(FailureCasesTest, AnAlterWhoseCopyMeetsAFailingWriteKeepsTheOldTable) {
    const auto alter = [&](std::uint64_t failAt, bool& asked) {
        auto cursor = Cursor("Codigos");
        cursor->Modes().Exclusive = true;
        cursor->SetDataLostHandler(&asked, [](void* owner, TDataLossCause, std::string_view,
                                              bool& keepGoing, bool&) {
            *static_cast<bool*>(owner) = true;
            keepGoing = true;
        });
        TTableDefinition definition = CodeDefinition();
        definition.Fields[1].Size = 40;
        cursor->ValidateTableDefinition(definition, false);
        storage::SetFailingWrite(failAt);
        const int code = Raised([&] { cursor->AlterTable(definition, true, {}); }).Code;
        storage::SetFailingWrite(0);
        return code;
    };
    Create(CodeDefinition(), "Codigos");
    Fill("Codigos", 40);
    const std::vector<std::int32_t> codes = Codes("Codigos");
    bool asked = false;
    storage::ResetFileWriteCount();
    ASSERT_EQ(alter(0, asked), 0);
    const std::uint64_t writes = storage::FileWriteCount();
    directory->DeleteTable("Codigos");
    int failed = 0;
    for (std::uint64_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE("failing write " + std::to_string(n));
        Create(CodeDefinition(), "Codigos");
        Fill("Codigos", 40);
        asked = false;
        const int code = alter(n, asked);
        EXPECT_FALSE(asked);
        EXPECT_TRUE(Verified("Codigos"));
        EXPECT_EQ(Codes("Codigos"), codes);
        auto probe = Cursor("Codigos");
        probe->OpenCursor();
        EXPECT_EQ(probe->GetFieldDef(2).Size, code == 0 ? 40 : 20);
        probe.reset();
        if (code != 0) ++failed;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            const std::string file = entry.path().filename().string();
            EXPECT_TRUE(file.starts_with("Codigos") || file == "kestra.lck") << file;
        }
        directory->DeleteTable("Codigos");
    }
    EXPECT_GT(failed, 0);
}

// A commit whose flush to the disk fails reports it and leaves nothing of the transaction; the
// same commit then succeeds.
TEST_F(FailureCasesTest, ACommitWhoseFlushFailsLeavesNothingOfTheTransaction) {
    Create(CodeDefinition(), "Codigos");
    Fill("Codigos", 5);
    for (std::uint64_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE("failing flush " + std::to_string(n));
        auto cursor = Cursor("Codigos");
        cursor->OpenCursor();
        directory->StartTransaction({"Codigos"});
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        ASSERT_TRUE(SeekCod(*cursor, 2, record));
        cursor->DeleteRecord(record.data(), true);
        cursor->InitRecord(record.data());
        std::uint8_t bytes[4];
        StoreI32LE(bytes, 90 + static_cast<std::int32_t>(n));
        cursor->SetFieldValue(1, record.data(), bytes);
        cursor->AppendRecord(record.data(), {.ComputeHash = true});
        storage::SetFailingFlush(n);
        const int code = Raised([&] { directory->CommitTransaction(true, true); }).Code;
        storage::SetFailingFlush(0);
        if (code != 0) {
            EXPECT_EQ(code, KESTRA_WRITEERR);
            directory->RollbackTransaction();
            cursor.reset();
            EXPECT_EQ(Codes("Codigos"), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
        } else {
            cursor.reset();
            break;
        }
        EXPECT_TRUE(Verified("Codigos"));
        EXPECT_FALSE(TTableJournal::Exists(folder.File("Codigos.jnl")));
    }
}

// A maintenance step whose nth flush fails - a file's, the journal's, the temporary mark's or
// the folder's after a rename - reports it and leaves the table whole under its name, holding
// its rows, with nothing else of the step left in the folder once it is opened again.
TEST_F(FailureCasesTest, AMaintenanceStepWhoseFlushFailsLeavesTheTableWholeUnderItsName) {
    struct TStepCase {
        const char* name;
        std::function<void(TDataCursor&)> step;
    };
    const std::vector<TStepCase> cases = {
        {"optimise, old files kept as backups", [](TDataCursor& c) { c.OptimizeTable("", false); }},
        {"optimise without backups", [](TDataCursor& c) { c.OptimizeTable("", true); }},
        {"alter", [](TDataCursor& c) {
             TTableDefinition wider = CodeDefinition();
             wider.Fields[1].Size = 40;
             c.AlterTable(wider, true, {});
         }},
    };
    for (const TStepCase& c : cases) {
        for (std::uint64_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", failing flush " + std::to_string(n));
            ASSERT_LT(n, 80u);
            if (directory->TableExists("Codigos", false, false)) directory->DeleteTable("Codigos");
            Create(CodeDefinition(), "Codigos");
            Fill("Codigos", 5);
            auto cursor = Cursor("Codigos");
            cursor->Modes().Exclusive = true;
            storage::SetFailingFlush(n);
            const int code = Raised([&] { c.step(*cursor); }).Code;
            storage::SetFailingFlush(0);
            cursor.reset();
            session->FreeDirectories();
            directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
            EXPECT_EQ(Codes("Codigos"), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
            EXPECT_TRUE(Verified("Codigos"));
            if (code == 0) break;
            EXPECT_EQ(code, KESTRA_WRITEERR);
        }
    }
}

// A transaction's intermediate commit leaves its journal void, without a head that checks (a
// kill then loses nothing it committed), for the next period to write again. When a write of the next commit fails, that
// commit is put back whole, also when another user deleted the empty journal in between (as its
// recovery does); the transaction's end leaves no journal.
TEST_F(FailureCasesTest, ACommitAfterAnIntermediateOnePutsBackWhatItWroteWhenAWriteFails) {
    const std::string journal = folder.File("Codigos.jnl");
    for (const bool deletedByOther : {false, true}) {
        for (std::uint64_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(deletedByOther ? "deleted" : "kept") + ", failing write " +
                         std::to_string(n));
            ASSERT_LT(n, 40u);
            std::vector<std::uint8_t> record;
            auto cursor = AfterAnIntermediateCommit(record);
            ASSERT_TRUE(std::filesystem::exists(journal));
            // Empty, or its head's magic gone: read by every user as nothing written.
            const std::string head = testsupport::ReadWholeFile(journal).substr(0, 8);
            EXPECT_TRUE(head != "VLTJRN01" && head != "VLTJRN02") << head;
            if (deletedByOther) std::filesystem::remove(journal);
            ASSERT_TRUE(SeekCod(*cursor, 3, record));
            cursor->DeleteRecord(record.data(), true);
            storage::SetFailingWrite(n);
            const int code = Raised([&] { directory->CommitTransaction(false, true); }).Code;
            storage::SetFailingWrite(0);
            const bool failed = code != 0;
            if (failed) {
                EXPECT_EQ(code, KESTRA_WRITEERR);
                directory->RollbackTransaction();
            }
            cursor.reset();
            const std::vector<std::int32_t> expected =
                failed ? std::vector<std::int32_t>{1, 3, 4, 5} : std::vector<std::int32_t>{1, 4, 5};
            EXPECT_EQ(Codes("Codigos"), expected);
            EXPECT_TRUE(Verified("Codigos"));
            EXPECT_FALSE(std::filesystem::exists(journal));
            directory->DeleteTable("Codigos");
            if (!failed) break;
        }
    }
}

// A transaction rolled back, or committed without a write after its intermediate commit,
// leaves no journal beside the table.
TEST_F(FailureCasesTest, ATransactionEndedAfterAnIntermediateCommitLeavesNoJournal) {
    const std::string journal = folder.File("Codigos.jnl");
    for (const bool rollBack : {false, true}) {
        SCOPED_TRACE(rollBack ? "rolled back" : "committed");
        std::vector<std::uint8_t> record;
        auto cursor = AfterAnIntermediateCommit(record);
        if (rollBack) {
            directory->RollbackTransaction();
        } else {
            directory->CommitTransaction(false, true);
        }
        EXPECT_FALSE(std::filesystem::exists(journal));
        cursor.reset();
        EXPECT_EQ(Codes("Codigos"), (std::vector<std::int32_t>{1, 3, 4, 5}));
        directory->DeleteTable("Codigos");
    }
}

// A shared table's operation leaves its journal void (a head that does not check) for the next
// operation, which writes its own into the same file; a write that fails in such a later
// operation leaves nothing of it. Another process that writes the table in between deletes the
// empty journal it finds; the next operation here makes a new one. An operation that flushes to
// the disk keeps it too, void on the disk; the close deletes the empty one, and a folder that
// keeps its tables open deletes it when the folder closes.
TEST_F(FailureCasesTest, ASharedTableKeepsItsEmptyJournalBetweenOperationsUntilItsClose) {
    const std::string journal = folder.File("Codigos.jnl");
    const auto inode = [&] {
        struct stat st {};
        return ::stat(journal.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const auto isVoid = [&] {
        return testsupport::ReadWholeFile(journal).substr(0, 8) != "VLTJRN01";
    };
    Create(CodeDefinition(), "Codigos");
    Fill("Codigos", 3);
    EXPECT_FALSE(std::filesystem::exists(journal));
    auto cursor = Cursor("Codigos");
    cursor->OpenCursor();
    AppendCode(*cursor, 4);
    const ino_t first = inode();
    ASSERT_NE(first, ino_t{0});
    EXPECT_TRUE(isVoid());
    AppendCode(*cursor, 5);
    EXPECT_EQ(inode(), first);
    EXPECT_TRUE(isVoid());
    std::uint64_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("failing write " + std::to_string(n));
        ASSERT_LT(n, 40u);
        storage::SetFailingWrite(n);
        const int code = Raised([&] { AppendCode(*cursor, 6); }).Code;
        storage::SetFailingWrite(0);
        if (code == 0) break;
        EXPECT_EQ(code, KESTRA_WRITEERR);
        EXPECT_EQ(Codes("Codigos"), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    }
    // The journal's head, its entries, the table's writes and the void head.
    EXPECT_GT(n, 4u);
    EXPECT_TRUE(isVoid());
    const std::string path = folder.Path();
    ASSERT_EQ(testsupport::RunInChild([&] {
                  TDataEngine engine;
                  TDataSession session(&engine);
                  TDataDirectory* other = session.OpenDataDirectory("Velantrisk", path, {});
                  TDataCursor writer(other);
                  writer.SetTableName("Codigos");
                  writer.OpenCursor();
                  const bool found = std::filesystem::exists(journal);
                  AppendCode(writer, 7);
                  return found ? 1 : 0;
              }),
              0);
    AppendCode(*cursor, 8);
    EXPECT_TRUE(isVoid());
    EXPECT_EQ(Codes("Codigos"), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // An operation that flushes to the disk keeps the same file too: its void head, flushed, is
    // its commit point on the disk with the files.
    const ino_t kept = inode();
    session->SetForceBufferFlush(true);
    AppendCode(*cursor, 10);
    session->SetForceBufferFlush(false);
    EXPECT_EQ(inode(), kept);
    EXPECT_TRUE(isVoid());
    cursor.reset();
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_TRUE(Verified("Codigos"));
    // A folder that keeps its tables open after their last cursor keeps the empty journal until
    // the folder itself closes.
    directory->SetKeepTablesOpen(true);
    cursor = Cursor("Codigos");
    cursor->OpenCursor();
    AppendCode(*cursor, 9);
    cursor.reset();
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_TRUE(isVoid());
    session->FreeDirectories();
    directory = nullptr;
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// A program outside the engine cuts a table file that the engine has open (ignoring the locks):
// what reads the part cut away gets an engine error, never a signal (the files are read from
// mappings). For each file of the table, through an exclusive cursor and a shared one, in a
// child process whose small caches make the reads after the cut reach the file.
TEST_F(FailureCasesTest, ATableFileCutByAnotherProgramGivesAReadErrorNotASignal) {
    TTableDefinition definition = CodeDefinition();
    definition.Fields.push_back(Field(3, "Obs", T::Blob, 0, TFieldSubType::Memo));
    // Small pages: the index takes several, and the reader's cache holds one.
    definition.IndexPageSize = kMinIndexPageSize;
    struct Case {
        const char* extension;
        std::int64_t cutTo;
    };
    // Page boundaries past each header: the data header and descriptors end at 2,816 bytes, the
    // index header and descriptors at 25,088, the BLOB header at 512.
    const Case cases[] = {{".dat", 4096}, {".idx", 8192}, {".blb", 4096}};
    const std::string path = folder.Path();
    for (const Case& c : cases) {
        for (const bool exclusive : {true, false}) {
            SCOPED_TRACE(std::string(c.extension) + (exclusive ? ", exclusive" : ", shared"));
            if (directory->TableExists("Codigos", false, false)) directory->DeleteTable("Codigos");
            Create(definition, "Codigos");
            {
                auto cursor = Cursor("Codigos");
                cursor->OpenCursor();
                std::vector<std::uint8_t> record(cursor->GetRecordSize());
                const std::string memo(300, 'm');
                for (int cod = 1; cod <= 600; ++cod) {
                    cursor->InitRecord(record.data());
                    std::uint8_t bytes[4];
                    StoreI32LE(bytes, cod);
                    cursor->SetFieldValue(1, record.data(), bytes);
                    std::uint32_t size = 0;
                    cursor->OpenBlob(3, record.data(), size, true, true, TBlobOpenMode::ReadWrite);
                    cursor->PutBlob(3, record.data(), true, static_cast<std::uint32_t>(memo.size()),
                                    memo.data(), 0);
                    cursor->AppendRecord(record.data(), {.ComputeHash = true});
                }
            }
            const std::string file = folder.File(std::string("Codigos") + c.extension);
            const int answer = testsupport::RunInChild([&] {
                TDataEngine engine;
                engine.MaxTableDataBufferSize = 1024;
                engine.MaxTableIndexBufferSize = 1024;
                engine.MaxTableBlobBufferSize = 1024;
                TDataSession session(&engine);
                TDataDirectory* folderDb = session.OpenDataDirectory("Velantrisk", path, {});
                TDataCursor cursor(folderDb);
                cursor.SetTableName("Codigos");
                cursor.Modes().Exclusive = exclusive;
                cursor.OpenCursor();
                cursor.SetIndexName("Codigo");
                std::vector<std::uint8_t> record(cursor.GetRecordSize());
                // Every record, its key and its memo, in index order; false at an engine error.
                const auto readAll = [&] {
                    return Raised([&] {
                               cursor.SetToBegin();
                               while (cursor.GetNextRecord(record.data()) == 0) {
                                   std::uint32_t size = 0;
                                   cursor.OpenBlob(3, record.data(), size, false, true,
                                                   TBlobOpenMode::Read);
                                   std::string text(size, '\0');
                                   cursor.GetBlob(3, record.data(), true, size, text.data(), 0);
                                   cursor.FreeBlob(3, record.data(), true);
                               }
                           }).Code == 0;
                };
                if (!readAll()) return 1;
                if (::truncate(file.c_str(), static_cast<off_t>(c.cutTo)) != 0) return 2;
                const bool whole = readAll();
                Raised([&] { cursor.CloseCursor(true); });
                return whole ? 3 : 0;
            });
            EXPECT_EQ(answer, 0) << (answer > 128 ? "ended by a signal" : "");
        }
    }
}

}  // namespace
}  // namespace engine::cursor::cursortest
