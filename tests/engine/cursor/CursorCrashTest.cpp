// A writer killed before any one write of a commit: for every n, a child process commits a
// change (one table or two in one transaction; records with memos, keys moved in a
// case-insensitive index, text-index words changed) and is killed just before the n-th write of
// the file layer from the start of the commit. Then another process opens the tables: each is
// sound without a repair, and the tables hold either the state before the commit or the one
// after it, all of them the same. A process that had the table open before the kill reads it
// whole as well.
//
// Under the sanitizers (ten times slower) not every write is a kill point: the first and last
// writes, the first write for another table file and the write before it (where one file's
// writes end and the next one's begin, between the two tables too; a journal write counts with
// the table write it comes before), and every eighth write in between.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cstdint>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/Digest.h"
#include "engine/storage/FileLayer.h"
#include "engine/storage/OsServices.h"
#include "platform/core/LittleEndian.h"
#include "engine/storage/TemporaryMarks.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OldTableFiles.h"
#include "tests/support/TempFolder.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The kill points of a commit whose writes went to these files, one name per write: all of them,
// or under the sanitizers the sample described at the top.
std::vector<int> KillPoints(const std::vector<std::string>& files) {
    const int writes = static_cast<int>(files.size());
    // Per write the table file it belongs to.
    std::vector<std::string> owner(files.size());
    std::string next;
    for (std::size_t i = files.size(); i-- > 0;) {
        const bool journal = files[i].ends_with(".jnl") || files[i].ends_with(".jgr");
        if (!journal) next = files[i];
        owner[i] = next;
    }
    std::vector<int> points;
    for (int n = 1; n <= writes; ++n) {
        const auto file = [&](int at) { return owner[static_cast<std::size_t>(at - 1)]; };
        const bool moves = n > 1 && file(n) != file(n - 1);
        const bool beforeMove = n < writes && file(n + 1) != file(n);
        if (!kSanitized || n <= 2 || n == writes || moves || beforeMove || n % 8 == 0) {
            points.push_back(n);
        }
    }
    return points;
}
using platform::LoadI32LE;
using platform::StoreI32LE;

// Cod (unique), Nome (case-insensitive index), Obs (memo); the text index on Nome and Obs.
TTableDefinition LedgerDefinition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Nome", T::String, 40),
                         Field(3, "Obs", T::Blob, 0, TFieldSubType::Memo)};
    TIndexDescriptor byName = Index("Nome", {2});
    byName.CaseInsensitive = 1;
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true), byName};
    definition.TextIndex.FieldNumbers[0] = 2;
    definition.TextIndex.FieldNumbers[1] = 3;
    definition.TextIndex.FieldCount = 2;
    return definition;
}

// Cod -> name and memo.
using TRows = std::map<std::int32_t, std::pair<std::string, std::string>>;

std::string Memo(int n, char letter) {
    std::string text;
    for (int i = 0; i < n; ++i) text += std::string(1, letter) + std::to_string(i) + " palavra ";
    return text;
}

TRows Before() {
    TRows rows;
    for (int cod = 1; cod <= 6; ++cod) {
        rows[cod] = {"nome " + std::to_string(cod), Memo(40 + cod * 30, 'a')};
    }
    return rows;
}

// The change: a new record with a long memo, a name moved in the case-insensitive index with a
// new memo, a record deleted.
TRows After() {
    TRows rows = Before();
    rows[7] = {"Novo Registro", Memo(300, 'n')};
    rows[2] = {"NOME ALTERADO", Memo(12, 'm')};
    rows.erase(4);
    return rows;
}

void SetMemo(TDataCursor& cursor, std::vector<std::uint8_t>& record, const std::string& text) {
    std::uint32_t size = 0;
    cursor.OpenBlob(3, record.data(), size, true, true, TBlobOpenMode::ReadWrite);
    cursor.TruncateBlob(3, record.data(), true, 0);
    cursor.PutBlob(3, record.data(), true, static_cast<std::uint32_t>(text.size()), text.data(), 0);
}

void SetRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, std::int32_t cod,
            const std::string& name) {
    std::uint8_t bytes[4];
    StoreI32LE(bytes, cod);
    cursor.SetFieldValue(1, record.data(), bytes);
    cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
}

bool SeekCod(TDataCursor& cursor, std::int32_t cod, std::vector<std::uint8_t>& record) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::uint8_t bytes[4] = {};
        if (!cursor.GetFieldValue(1, record.data(), bytes) && LoadI32LE(bytes) == cod) return true;
    }
    return false;
}

void AppendRow(TDataCursor& cursor, std::int32_t cod, const std::pair<std::string, std::string>& row) {
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    SetRow(cursor, record, cod, row.first);
    SetMemo(cursor, record, row.second);
    cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
}

// Writes the change of After() through an open cursor.
void Change(TDataCursor& cursor) {
    const TRows after = After();
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    AppendRow(cursor, 7, after.at(7));
    if (!SeekCod(cursor, 2, record) || cursor.GetCurRecord(record.data(), true) != 0) {
        throw std::runtime_error("no record 2");
    }
    SetRow(cursor, record, 2, after.at(2).first);
    SetMemo(cursor, record, after.at(2).second);
    cursor.ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    if (!SeekCod(cursor, 4, record)) throw std::runtime_error("no record 4");
    cursor.DeleteRecord(record.data(), true);
}

// The rows of a table read through an open cursor; every index is walked to its record count.
TRows Read(TDataCursor& cursor, bool& indexesWhole) {
    TRows rows;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::uint8_t bytes[4] = {};
        cursor.GetFieldValue(1, record.data(), bytes);
        std::vector<std::uint8_t> name(cursor.GetFieldDef(2).PhysicalSize + 1u, 0);
        cursor.GetFieldValue(2, record.data(), name.data());
        std::uint32_t size = 0;
        cursor.OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::Read);
        std::string memo(size, '\0');
        cursor.GetBlob(3, record.data(), true, size, memo.data(), 0);
        cursor.FreeBlob(3, record.data(), true);
        rows[LoadI32LE(bytes)] = {reinterpret_cast<const char*>(name.data()), memo};
    }
    indexesWhole = cursor.GetTableRecordCount() == static_cast<std::int32_t>(rows.size());
    const std::uint8_t current = cursor.IndexNumber();
    for (int i = 0; i <= cursor.GetIndexCount(); ++i) {
        cursor.SetCurrentIndex(static_cast<std::uint8_t>(i));
        if (cursor.CountIndexKeysByWalk() != rows.size()) indexesWhole = false;
    }
    cursor.SetCurrentIndex(current);
    return rows;
}

// What a checking process answers about one table.
enum TState : int { kBefore = 0, kAfter = 1, kNeither = 2, kUnsound = 3, kBroken = 4 };

class CrashTest : public CursorTest {
  public:
    static constexpr const char* kTables[2] = {"Contas", "Lancamentos"};

    // Makes the tables anew, holding Before(): the first time through a cursor, after that as
    // copies of the files that made (the Debug build checks the index pages each appended key
    // changes, so that making them through a cursor costs more than the kill they come before).
    void Seed(int tables) {
        for (int t = 0; t < tables; ++t) {
            if (directory->TableExists(kTables[t], false, false)) directory->DeleteTable(kTables[t]);
            std::vector<std::string>& files = seedFiles_[t];
            if (!files.empty()) {
                for (const std::string& file : files) {
                    std::filesystem::copy_file(seedFolder_.File(file), folder.File(file),
                                               std::filesystem::copy_options::overwrite_existing);
                }
                continue;
            }
            Create(LedgerDefinition(), kTables[t]);
            {
                auto cursor = Cursor(kTables[t]);
                cursor->OpenCursor();
                for (const auto& [cod, row] : Before()) AppendRow(*cursor, cod, row);
            }
            for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
                const std::string file = entry.path().filename().string();
                if (!file.starts_with(std::string(kTables[t]) + ".")) continue;
                std::filesystem::copy_file(entry.path(), seedFolder_.File(file));
                files.push_back(file);
            }
        }
    }

    enum class TMode { OneTable, TwoTables, SharedPost, ExclusiveClose };

    // In the child: makes the change and commits it; with killAt set the process kills itself
    // before that write of the commit. Answers the commit's writes when it ran to the end.
    static int Commit(const std::string& path, TMode mode, std::uint64_t killAt,
                      std::vector<std::string>* files = nullptr) {
        try {
            return CommitOrThrow(path, mode, killAt, files);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "commit: %s\n", error.what());
            throw;
        }
    }
    static int CommitOrThrow(const std::string& path, TMode mode, std::uint64_t killAt,
                             std::vector<std::string>* files) {
        TDataEngine engine;
        TDataSession session(&engine);
        TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", path, {});
        const int tables = mode == TMode::TwoTables ? 2 : 1;
        std::vector<std::unique_ptr<TDataCursor>> cursors;
        for (int t = 0; t < tables; ++t) {
            cursors.push_back(std::make_unique<TDataCursor>(directory));
            cursors.back()->SetTableName(kTables[t]);
            cursors.back()->Modes().Exclusive = mode == TMode::ExclusiveClose;
            cursors.back()->OpenCursor();
        }
        const bool transaction = mode == TMode::OneTable || mode == TMode::TwoTables;
        if (transaction) {
            directory->StartTransaction(tables == 2 ? std::vector<std::string>{kTables[0], kTables[1]}
                                                    : std::vector<std::string>{kTables[0]});
        }
        std::uint64_t writes = 0;
        const auto count = [&](std::string_view file) {
            if (files != nullptr) files->emplace_back(file);
            if (++writes == killAt) ::raise(SIGKILL);
        };
        // The shared post is one operation: its write-back is the commit.
        if (mode == TMode::SharedPost) {
            storage::SetWriteObserver(count);
            AppendRow(*cursors[0], 7, After().at(7));
            storage::SetWriteObserver(nullptr);
            return static_cast<int>(writes);
        }
        for (auto& cursor : cursors) Change(*cursor);
        storage::SetWriteObserver(count);
        if (transaction) {
            directory->CommitTransaction(true, true);
        } else {
            cursors[0]->CloseCursor(false);
        }
        storage::SetWriteObserver(nullptr);
        return static_cast<int>(writes);
    }

    // In a fresh process: opens each table, verifies it without a repair and reads it. Answers
    // kBefore or kAfter when every table holds that state, else the worst state found.
    static int Check(const std::string& path, int tables, bool sharedPost) {
        TDataEngine engine;
        engine.BuildLocaleList();
        TDataSession session(&engine);
        TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", path, {});
        int state = -1;
        for (int t = 0; t < tables; ++t) {
            TDataCursor cursor(directory);
            cursor.SetTableName(kTables[t]);
            cursor.OpenCursor();
            bool whole = false;
            const TRows rows = Read(cursor, whole);
            cursor.CloseCursor(false);
            TRows after = sharedPost ? Before() : After();
            if (sharedPost) after[7] = After().at(7);
            const int found = !whole              ? kBroken
                              : rows == Before() ? kBefore
                              : rows == after    ? kAfter
                                                 : kNeither;
            TDataCursor verify(directory);
            verify.SetTableName(kTables[t]);
            verify.Modes().Exclusive = true;
            if (!verify.RepairTable({.VerifyOnly = true})) return kUnsound;
            if (found > kAfter) return found;
            if (state >= 0 && state != found) return kNeither;
            state = found;
        }
        return state;
    }

    // In a fresh process: opens the first table, verifies it without a repair and reads it.
    // Answers the index of the first of states it holds, else kNeither + 10, kBroken + 10 or
    // kUnsound + 10.
    static int StateOf(const std::string& path, const std::vector<TRows>& states) {
        TDataEngine engine;
        engine.BuildLocaleList();
        TDataSession session(&engine);
        TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", path, {});
        TDataCursor cursor(directory);
        cursor.SetTableName(kTables[0]);
        cursor.OpenCursor();
        bool whole = false;
        const TRows rows = Read(cursor, whole);
        cursor.CloseCursor(false);
        TDataCursor verify(directory);
        verify.SetTableName(kTables[0]);
        verify.Modes().Exclusive = true;
        if (!verify.RepairTable({.VerifyOnly = true})) return kUnsound + 10;
        if (!whole) return kBroken + 10;
        const auto at = std::find(states.begin(), states.end(), rows);
        return at == states.end() ? kNeither + 10 : static_cast<int>(at - states.begin());
    }

    // Every kill point of the mode's commit.
    void KillAtEveryWrite(TMode mode) {
        const int tables = mode == TMode::TwoTables ? 2 : 1;
        const bool sharedPost = mode == TMode::SharedPost;
        Seed(tables);
        const std::string path = folder.Path();
        // The commit's writes, one file name a line.
        testsupport::TempFolder listFolder("velantrisk-crash-writes");
        const std::string list = listFolder.File("writes");
        const int writes = testsupport::RunInChild([&] {
            std::vector<std::string> files;
            const int done = Commit(path, mode, 0, &files);
            std::string text;
            for (const std::string& file : files) text += file + "\n";
            listFolder.Write("writes", text);
            return done;
        });
        ASSERT_GT(writes, 3);
        ASSERT_LT(writes, testsupport::kChildThrew);
        ASSERT_EQ(testsupport::RunInChild([&] { return Check(path, tables, sharedPost); }), kAfter);
        std::vector<std::string> files;
        {
            const std::string text = testsupport::ReadWholeFile(list);
            std::size_t at = 0;
            for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
                files.push_back(text.substr(at, end - at));
            }
        }
        ASSERT_EQ(files.size(), static_cast<std::size_t>(writes));
        for (const int n : KillPoints(files)) {
            SCOPED_TRACE("killed before write " + std::to_string(n) + " of " +
                         std::to_string(writes));
            Seed(tables);
            // Every second time a process that has the table open notices the kill first.
            std::unique_ptr<TDataCursor> reader;
            if (n % 2 == 0 && mode != TMode::ExclusiveClose) {
                session->SetStrictChangeDetection(true);
                reader = Cursor(kTables[0]);
                reader->OpenCursor();
            }
            const int killed = testsupport::RunInChild(
                [&] { return Commit(path, mode, static_cast<std::uint64_t>(n)); });
            ASSERT_EQ(killed, 128 + SIGKILL);
            if (reader != nullptr) {
                bool whole = false;
                const TRows rows = Read(*reader, whole);
                EXPECT_TRUE(whole);
                EXPECT_TRUE(rows == Before());
                reader.reset();
                session->SetStrictChangeDetection(false);
            }
            const int state =
                testsupport::RunInChild([&] { return Check(path, tables, sharedPost); });
            // The commit point is the journal's deletion, after the last write: every kill
            // before a write finds nothing of the commit.
            EXPECT_EQ(state, kBefore);
            // The group journal of a killed transaction went with the last table put back.
            const std::vector<std::string> left = OtherFiles();
            EXPECT_TRUE(left.empty()) << left.front();
        }
        for (int t = 0; t < tables; ++t) {
            EXPECT_FALSE(TTableJournal::Exists(folder.File(std::string(kTables[t]) + ".jnl")));
        }
    }

    // The files of the folder other than the lock file and the files of the tables seeded.
    std::vector<std::string> OtherFiles() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            const std::string file = entry.path().filename().string();
            const bool table = file.starts_with(kTables[0]) || file.starts_with(kTables[1]);
            if (file != "kestra.lck" && !table) left.push_back(file);
        }
        std::sort(left.begin(), left.end());
        return left;
    }

  private:
    // The files of each table as the first Seed made them.
    testsupport::TempFolder seedFolder_{"velantrisk-crash-seed"};
    std::vector<std::string> seedFiles_[2];
};

// Puts the rows of After() back to those of Before() through an open cursor.
void Revert(TDataCursor& cursor) {
    const TRows before = Before();
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    if (!SeekCod(cursor, 7, record)) throw std::runtime_error("no record 7");
    cursor.DeleteRecord(record.data(), true);
    if (!SeekCod(cursor, 2, record) || cursor.GetCurRecord(record.data(), true) != 0) {
        throw std::runtime_error("no record 2");
    }
    SetRow(cursor, record, 2, before.at(2).first);
    SetMemo(cursor, record, before.at(2).second);
    cursor.ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
    AppendRow(cursor, 4, before.at(4));
}

// Two commit points in a row in a child process, each the end of a period that writes the same
// journal file (the first one's kept, its head made void), killed before each write of either in
// turn: the table holds the state its last commit point left, states[0] up to the first commit
// point's end, states[1] from then on (none of the older entries past the second period's end is
// put back); states[2] after both. first and second make the two changes through a cursor on the
// first table, each up to its commit point.
template <typename TFirst, typename TSecond>
void KillAroundTwoCommitPoints(CrashTest& test, const TFirst& first, const TSecond& second,
                               const std::vector<TRows>& states) {
    const std::string path = test.folder.Path();
    // Both changes, killed before write killAt (0: none); the writes listed in files with "--"
    // between the two periods.
    const auto run = [&](std::uint64_t killAt, std::vector<std::string>* files) {
        TDataEngine engine;
        TDataSession session(&engine);
        TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", path, {});
        TDataCursor cursor(directory);
        cursor.SetTableName(CrashTest::kTables[0]);
        cursor.OpenCursor();
        std::uint64_t writes = 0;
        storage::SetWriteObserver([&](std::string_view file) {
            if (files != nullptr) files->emplace_back(file);
            if (++writes == killAt) ::raise(SIGKILL);
        });
        first(*directory, cursor);
        if (files != nullptr) files->emplace_back("--");
        second(*directory, cursor);
        storage::SetWriteObserver(nullptr);
        return static_cast<int>(writes);
    };
    test.Seed(1);
    testsupport::TempFolder listFolder("velantrisk-crash-writes");
    const int writes = testsupport::RunInChild([&] {
        std::vector<std::string> files;
        const int done = run(0, &files);
        std::string text;
        for (const std::string& file : files) text += file + "\n";
        listFolder.Write("writes", text);
        return done;
    });
    ASSERT_GT(writes, 6);
    ASSERT_LT(writes, testsupport::kChildThrew);
    ASSERT_EQ(testsupport::RunInChild([&] { return CrashTest::StateOf(path, {states[2]}); }), 0);
    std::vector<std::string> files;
    int firstCommit = 0;
    {
        const std::string text = testsupport::ReadWholeFile(listFolder.File("writes"));
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            if (text.compare(at, end - at, "--") == 0) {
                firstCommit = static_cast<int>(files.size());
            } else {
                files.push_back(text.substr(at, end - at));
            }
        }
    }
    ASSERT_EQ(files.size(), static_cast<std::size_t>(writes));
    ASSERT_GT(firstCommit, 2);
    ASSERT_LT(firstCommit, writes - 2);
    // The second period's journal is written over the first one's (the same file, kept).
    EXPECT_TRUE(std::any_of(files.begin() + firstCommit, files.end(),
                            [](const std::string& file) { return file.ends_with(".jnl"); }));
    for (const int n : KillPoints(files)) {
        SCOPED_TRACE("killed before write " + std::to_string(n) + " of " +
                     std::to_string(writes) + ", the first commit's " +
                     std::to_string(firstCommit));
        test.Seed(1);
        const int expected = n <= firstCommit ? 0 : 1;
        std::unique_ptr<TDataCursor> reader;
        if (n % 2 == 0) {
            test.session->SetStrictChangeDetection(true);
            reader = test.Cursor(CrashTest::kTables[0]);
            reader->OpenCursor();
        }
        ASSERT_EQ(testsupport::RunInChild([&] { return run(static_cast<std::uint64_t>(n), nullptr); }),
                  128 + SIGKILL);
        if (reader != nullptr) {
            bool whole = false;
            const TRows rows = Read(*reader, whole);
            EXPECT_TRUE(whole);
            EXPECT_TRUE(rows == states[static_cast<std::size_t>(expected)]);
            reader.reset();
            test.session->SetStrictChangeDetection(false);
        }
        EXPECT_EQ(testsupport::RunInChild([&] { return CrashTest::StateOf(path, states); }),
                  expected);
        const std::vector<std::string> left = test.OtherFiles();
        EXPECT_TRUE(left.empty()) << left.front();
    }
    EXPECT_FALSE(
        TTableJournal::Exists(test.folder.File(std::string(CrashTest::kTables[0]) + ".jnl")));
}

// A transaction's intermediate commit keeps its journal file for the next period: After()
// committed by an intermediate commit, then Before() again by the transaction's end.
TEST_F(CrashTest, AKillAroundAnIntermediateCommitLeavesTheLastCommittedState) {
    KillAroundTwoCommitPoints(
        *this,
        [](TDataDirectory& directory, TDataCursor& cursor) {
            directory.StartTransaction({kTables[0]});
            Change(cursor);
            directory.CommitTransaction(false, false);
        },
        [](TDataDirectory& directory, TDataCursor& cursor) {
            Revert(cursor);
            directory.CommitTransaction(false, true);
        },
        {Before(), After(), Before()});
}

// A shared table's operation keeps its journal file for the next operation. The first of the
// two is the larger one (a record with a long memo appended: its words enter the text index),
// so that its entries reach past the second's (a name changed).
TEST_F(CrashTest, AKillAroundTwoSharedOperationsLeavesTheLastFinishedOne) {
    TRows appended = Before();
    appended[7] = After().at(7);
    TRows renamed = appended;
    renamed[2].first = "NOME ALTERADO";
    KillAroundTwoCommitPoints(
        *this, [](TDataDirectory&, TDataCursor& cursor) { AppendRow(cursor, 7, After().at(7)); },
        [](TDataDirectory&, TDataCursor& cursor) {
            std::vector<std::uint8_t> record(cursor.GetRecordSize());
            if (!SeekCod(cursor, 2, record) || cursor.GetCurRecord(record.data(), true) != 0) {
                throw std::runtime_error("no record 2");
            }
            SetRow(cursor, record, 2, "NOME ALTERADO");
            cursor.ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
        },
        {Before(), appended, renamed});
}

TEST_F(CrashTest, ACommitKilledBeforeAnyWriteLeavesTheTableBeforeOrAfter) {
    KillAtEveryWrite(TMode::OneTable);
}

TEST_F(CrashTest, ATransactionOverTwoTablesKilledBeforeAnyWriteLeavesBothBeforeOrBothAfter) {
    KillAtEveryWrite(TMode::TwoTables);
}

TEST_F(CrashTest, ASharedPostKilledBeforeAnyWriteLeavesTheRecordWholeOrAbsent) {
    KillAtEveryWrite(TMode::SharedPost);
}

TEST_F(CrashTest, AnExclusiveCloseKilledBeforeAnyWriteLeavesTheTableBeforeOrAfter) {
    KillAtEveryWrite(TMode::ExclusiveClose);
}

// An optimise killed at every tenth write: the next open of the folder removes the temporary
// table it was building (or, killed while swapping the tables, puts it in the table's place),
// and the table holds its records, sound.
TEST_F(CrashTest, TheNextOpenOfTheFolderCleansUpAfterAKilledOptimise) {
    const std::string path = folder.Path();
    const auto optimise = [&](std::uint64_t killAt) {
        return testsupport::RunInChild([&] {
            TDataEngine engine;
            TDataSession session(&engine);
            TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", path, {});
            TDataCursor cursor(directory);
            cursor.SetTableName(kTables[0]);
            cursor.Modes().Exclusive = true;
            std::uint64_t writes = 0;
            storage::SetWriteObserver([&](std::string_view) {
                if (++writes == killAt) ::raise(SIGKILL);
            });
            cursor.OptimizeTable("", true);
            storage::SetWriteObserver(nullptr);
            return static_cast<int>(std::min<std::uint64_t>(writes / 10, 120));
        });
    };
    Seed(1);
    const int tens = optimise(0);
    ASSERT_GT(tens, 1);
    ASSERT_LT(tens, 120);
    for (int n = 1; n <= tens; ++n) {
        SCOPED_TRACE("killed before write " + std::to_string(n * 10));
        Seed(1);
        ASSERT_EQ(optimise(static_cast<std::uint64_t>(n) * 10), 128 + SIGKILL);
        session->FreeDirectories();
        directory = session->OpenDataDirectory("Velantrisk", path, {});
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            const std::string file = entry.path().filename().string();
            if (!file.starts_with(kTables[0]) && file != "kestra.lck") left.push_back(file);
        }
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_TRUE(Verified(kTables[0]));
        auto cursor = Cursor(kTables[0]);
        cursor->OpenCursor();
        bool whole = false;
        EXPECT_EQ(Read(*cursor, whole), Before());
        EXPECT_TRUE(whole);
    }
}

// The folder's flush after the group journal's deletion (the commit point of a transaction
// over two tables) fails: the failure is reported and both tables are as before.
TEST_F(CrashTest, AFailedFlushOfATwoTableCommitPointIsReportedAndLeavesBothTablesBefore) {
    Seed(2);
    std::vector<std::unique_ptr<TDataCursor>> cursors;
    for (const char* table : kTables) {
        cursors.push_back(Cursor(table));
        cursors.back()->OpenCursor();
    }
    directory->StartTransaction({kTables[0], kTables[1]});
    for (auto& cursor : cursors) Change(*cursor);
    // The first flush of the group journal makes it durable; the second is the folder's after
    // its deletion.
    storage::SetFailingFlush(2, EIO, ".jgr");
    const int code = Raised([&] { directory->CommitTransaction(true, true); }).Code;
    storage::SetFailingFlush(0);
    EXPECT_EQ(code, KESTRA_WRITEERR);
    try {
        directory->RollbackTransaction();
    } catch (const std::exception&) {
        // Nothing of the transaction is left to roll back.
    }
    cursors.clear();
    session->FreeDirectories();
    EXPECT_EQ(testsupport::RunInChild([&] { return Check(folder.Path(), 2, false); }), kBefore);
    const std::vector<std::string> left = OtherFiles();
    EXPECT_TRUE(left.empty()) << left.front();
    directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
}

// A table journal rewritten as older versions wrote it: the head "VLTJRN01" without the
// period's number, the group journal named by the whole path of the folder it was made in (here
// folderPath), not by its name alone, and the entries' checks started from 0.
void NameGroupByFolderPath(const std::string& journal, const std::string& folderPath) {
    const std::string image = testsupport::ReadWholeFile(journal);
    constexpr std::size_t kPeriodAt = 8 + 4 + 3 * 8;
    constexpr std::size_t kGroupAt = kPeriodAt + 8 + 2;
    ASSERT_GT(image.size(), kGroupAt);
    ASSERT_EQ(image.substr(0, 8), "VLTJRN02");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    const std::uint32_t headLength = platform::LoadU32LE(bytes + 8);
    const std::string name = image.substr(kGroupAt, headLength - kGroupAt - 4);
    ASSERT_TRUE(name.ends_with(".jgr") && name.find('/') == std::string::npos) << name;
    const std::string group = folderPath + "/" + name;
    std::vector<std::uint8_t> head(bytes, bytes + kPeriodAt);
    std::memcpy(head.data(), "VLTJRN01", 8);
    head.resize(kPeriodAt + 2);
    platform::StoreU16LE(head.data() + kPeriodAt, static_cast<std::uint16_t>(group.size()));
    head.insert(head.end(), group.begin(), group.end());
    head.resize(head.size() + 4);
    platform::StoreU32LE(head.data() + 8, static_cast<std::uint32_t>(head.size()));
    platform::StoreU32LE(head.data() + head.size() - 4,
                         storage::Crc32(0, head.data(), head.size() - 4));
    std::string rewritten(head.begin(), head.end());
    // Each entry that checks under the period's number, checked from 0 instead.
    const std::uint32_t seed = storage::Crc32(0, bytes + kPeriodAt, 8);
    int entries = 0;
    for (std::size_t at = headLength; at + 13 + 4 <= image.size();) {
        const std::uint32_t count = platform::LoadU32LE(bytes + at + 9);
        const std::size_t end = at + 13 + count;
        if (count == 0 || end + 4 > image.size() ||
            storage::Crc32(seed, bytes + at, end - at) != platform::LoadU32LE(bytes + end)) {
            break;
        }
        std::uint8_t check[4];
        platform::StoreU32LE(check, storage::Crc32(0, bytes + at, end - at));
        rewritten += image.substr(at, end - at);
        rewritten.append(reinterpret_cast<const char*>(check), 4);
        ++entries;
        at = end + 4;
    }
    ASSERT_GT(entries, 0);
    std::FILE* file = std::fopen(journal.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(rewritten.data(), 1, rewritten.size(), file);
    std::fclose(file);
}

// A transaction over two tables killed before the last write of its commit (one table written
// whole, the group journal still there), its folder moved elsewhere afterwards (restored, a
// copy kept instead, a disk mounted elsewhere): the next open puts both tables back as it would
// in place. A table journal names its group journal beside it; one written by an older version
// (the group journal named by the whole path of the folder it was in) is read the same way.
TEST_F(CrashTest, ATwoTableCommitKilledInAFolderMovedSinceIsPutBackWhole) {
    const std::string path = folder.Path();
    std::string place = path;
    while (place.size() > 1 && place.back() == '/') place.pop_back();
    const std::string moved = place + "-moved";
    Seed(2);
    const int writes = testsupport::RunInChild([&] { return Commit(path, TMode::TwoTables, 0); });
    ASSERT_GT(writes, 3);
    ASSERT_LT(writes, testsupport::kChildThrew);
    for (const bool olderHead : {false, true}) {
        SCOPED_TRACE(olderHead ? "journals naming the group by its folder's path" : "");
        Seed(2);
        ASSERT_EQ(testsupport::RunInChild(
                      [&] { return Commit(path, TMode::TwoTables, static_cast<std::uint64_t>(writes)); }),
                  128 + SIGKILL);
        for (const char* table : kTables) {
            const std::string journal = folder.File(std::string(table) + ".jnl");
            ASSERT_TRUE(TTableJournal::Exists(journal)) << table;
            if (olderHead) NameGroupByFolderPath(journal, place);
        }
        std::filesystem::rename(place, moved);
        const int state = testsupport::RunInChild([&] { return Check(moved, 2, false); });
        std::filesystem::rename(moved, place);
        EXPECT_EQ(state, kBefore);
        const std::vector<std::string> left = OtherFiles();
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// What killed steps leave in the folder goes at its next open, unless a live process holds it;
// files of other names stay.
TEST_F(CrashTest, TheNextOpenRemovesTheFilesKilledStepsLeftAndNoFileInUse) {
    Seed(1);
    session->FreeDirectories();
    const auto put = [&](const std::string& name, const std::string& text) {
        folder.Write(name, text);
    };
    // A create killed between its fresh name and the move into place; one still making it.
    put("Contas.dat.0badf00d.new", "x");
    put("Novo.dat.1234abcd.new", "");
    const TOSHandle creating = OpenOSFile(folder.File("Novo.dat.1234abcd.new"), false, true,
                                          false, false);
    ASSERT_NE(creating, kInvalidOSHandle);
    // Names of other making.
    put("notas.new", "n");
    put("Contas.dat.0BADF00D.new", "n");
    // A temporary table whose data file a delete took before the process died.
    put("77770.tmk", engine::storage::TemporaryMarkBytes("Contas"));
    put("77770.idx", "i");
    put("77770.blb", "b");
    // A companion name a cut-off move left beside no data file of its own.
    ASSERT_EQ(::link(folder.File("Contas.idx").c_str(), folder.File("Velho.idx").c_str()), 0);
    // Group journals: of a dead process, and of a live one (held).
    put("group1a2b3c.jgr", "");
    put("groupQx7Lm2", "");
    put("group4d5e6f.jgr", "");
    const int live = ::open(folder.File("group4d5e6f.jgr").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(live, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(live, F_OFD_SETLK, &lock), 0);

    directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
    EXPECT_EQ(OtherFiles(), (std::vector<std::string>{"Novo.dat.1234abcd.new", "group4d5e6f.jgr",
                                                      "notas.new"}));
    EXPECT_TRUE(std::filesystem::exists(folder.File("Contas.dat.0BADF00D.new")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("Contas.dat.0badf00d.new")));
    EXPECT_EQ(std::filesystem::hard_link_count(folder.File("Contas.idx")), 1u);
    EXPECT_TRUE(Verified(kTables[0]));

    // Once let go, they go at the next open too.
    CloseOSFile(creating);
    ::close(live);
    session->FreeDirectories();
    directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"notas.new"});
}

// Files of the engine's extensions that the engine did not write, beside tables: marks of
// temporary tables (empty, naming a table, garbage, a check that fails) and table journals
// whose head checks but names a file of the folder as its group journal, or gives the index a
// size of 48 GiB. The next open of the folder and of each table leaves every table as it was
// (rows, files, sound) and every file of another name in place.
TEST_F(CrashTest, MarksAndJournalsTheEngineDidNotWriteLeaveTheTablesAlone) {
    Seed(2);
    for (const char* digits : {"2023", "4711"}) {
        Create(LedgerDefinition(), digits);
        auto cursor = Cursor(digits);
        cursor->OpenCursor();
        for (const auto& [cod, row] : Before()) AppendRow(*cursor, cod, row);
    }
    session->FreeDirectories();
    const std::vector<std::string> tables = {kTables[0], kTables[1], "2023", "4711"};
    // A head of the current layout as a writer makes it, without entries.
    const auto journal = [&](const std::string& table, const std::string& group,
                             std::int64_t indexSize) {
        std::vector<std::uint8_t> head(8 + 4 + 3 * 8 + 8 + 2 + group.size() + 4, 0);
        std::memcpy(head.data(), "VLTJRN02", 8);
        platform::StoreU32LE(head.data() + 8, static_cast<std::uint32_t>(head.size()));
        const std::int64_t sizes[3] = {
            static_cast<std::int64_t>(std::filesystem::file_size(folder.File(table + ".dat"))),
            indexSize, -1};
        for (int i = 0; i < 3; ++i) {
            platform::StoreU64LE(head.data() + 12 + 8 * i, static_cast<std::uint64_t>(sizes[i]));
        }
        platform::StoreU64LE(head.data() + 36, 77);
        platform::StoreU16LE(head.data() + 44, static_cast<std::uint16_t>(group.size()));
        std::memcpy(head.data() + 46, group.data(), group.size());
        platform::StoreU32LE(head.data() + head.size() - 4,
                             engine::storage::Crc32(0, head.data(), head.size() - 4));
        return std::string(head.begin(), head.end());
    };
    std::string badCheck = engine::storage::TemporaryMarkBytes("Contas");
    badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
    const std::pair<std::string, std::string> planted[] = {
        {"Contas.tmk", ""},
        {"Lancamentos.tmk", "Zeta"},
        {"2023.tmk", std::string("\x01\xffgarbage", 9)},
        {"4711.tmk", badCheck},
        {"Lancamentos.jnl",
         journal("Lancamentos", "2023.dat",
                 static_cast<std::int64_t>(std::filesystem::file_size(folder.File("Lancamentos.idx"))))},
        {"2023.jnl", journal("2023", "groupabc123.jgr", std::int64_t{48} << 30)},
        {"groupabc123.jgr", "a file of the user's"},
    };
    for (const auto& [name, bytes] : planted) folder.Write(name, bytes);
    std::map<std::string, std::string> files;
    for (const std::string& table : tables) {
        for (const char* extension : {".dat", ".idx", ".blb"}) {
            files[table + extension] = folder.Read(table + extension);
        }
    }

    directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
    for (const std::string& table : tables) {
        SCOPED_TRACE(table);
        auto cursor = Cursor(table);
        ASSERT_NO_THROW(cursor->OpenCursor());
        EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(Before().size()));
        cursor->CloseCursor(false);
        EXPECT_TRUE(Verified(table));
    }
    // Sizes first: a file grown to 48 GiB is not read whole.
    const auto unchanged = [&](const std::string& name, const std::string& bytes) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(folder.File(name), error);
        EXPECT_FALSE(error) << name;
        EXPECT_EQ(size, bytes.size()) << name;
        if (!error && size == bytes.size()) {
            EXPECT_EQ(folder.Read(name), bytes) << name;
        }
    };
    for (const auto& [name, bytes] : files) unchanged(name, bytes);
    for (const auto& [name, bytes] : planted) {
        if (!name.ends_with(".jnl")) unchanged(name, bytes);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.File("Zeta.dat")));
}

// ---- Maintenance killed at every write and every name step ----
//
// Optimise and alter (with and without backup files), add index, repair and upgrade, each on a
// table with BLOB values and on one without: for every write of the file layer and every name
// step (a create's fresh name, a link, a rename, an unlink) the step's process is killed just
// before it. A second process then opens the folder: the table opens sound without a repair and
// holds the same rows, and no file is left beside the table files but a whole set of backups.

enum class TMaintenance { Optimise, Alter, AddIndex, Repair, Upgrade, Create, DropIndex };

struct TMaintenanceCase {
    const char* Name;
    TMaintenance Step;
    bool Backups;
    bool Blobs;
};

// The case's name in the test's name.
void PrintTo(const TMaintenanceCase& c, std::ostream* os) {
    *os << c.Name;
}

// Cod (unique), Nome (case-insensitive); the text index on Nome.
TTableDefinition PlainDefinition() {
    TTableDefinition definition = LedgerDefinition();
    definition.Fields.pop_back();
    definition.TextIndex.FieldNumbers[1] = 0;
    definition.TextIndex.FieldCount = 1;
    return definition;
}

// What a checking process answers about the table after a killed step.
enum TFound : int {
    kSound = 0,
    kOldFormat = 1,
    kRowsDiffer = 2,
    kNotSound = 3,
    kFileLeft = 4,
    kBackupsSplit = 5
};

// Each case is a test of its own, so that the cases run side by side.
class MaintenanceCrashTest : public CrashTest,
                             public testing::WithParamInterface<TMaintenanceCase> {
  public:
    static constexpr const char* kTable = "Contas";

    static std::string Lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // The table made anew before each kill.
    void SeedFor(const TMaintenanceCase& c) {
        session->FreeDirectories();
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
            std::filesystem::remove(entry.path());
        }
        directory = session->OpenDataDirectory("Velantrisk", folder.Path(), {});
        if (c.Step == TMaintenance::Create) return;
        if (c.Step == TMaintenance::Upgrade) {
            testsupport::oldformat::TOldTable t = testsupport::oldformat::AgencyTable(5);
            if (!c.Blobs) {
                // Without Obs and Foto (the fifth and sixth fields), numbered 1 - 5 again.
                t.Fields.erase(t.Fields.begin() + 4, t.Fields.begin() + 6);
                for (std::size_t i = 0; i < t.Fields.size(); ++i) {
                    t.Fields[i].Number = static_cast<std::int16_t>(i + 1);
                }
                for (auto& record : t.Records) {
                    if (record.Values.size() == 7) {
                        record.Values.erase(record.Values.begin() + 4, record.Values.begin() + 6);
                    }
                }
            }
            testsupport::oldformat::WriteOldTable(folder.File(kTable), t);
            return;
        }
        Create(c.Blobs ? LedgerDefinition() : PlainDefinition(), kTable);
        auto cursor = Cursor(kTable);
        cursor->OpenCursor();
        for (const auto& [cod, row] : Before()) {
            if (c.Blobs) {
                AppendRow(*cursor, cod, row);
                continue;
            }
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            cursor->InitRecord(record.data());
            SetRow(*cursor, record, cod, row.first);
            cursor->AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
        }
    }

    // In the child: runs the step, killed before the killAt-th write or name step (never with
    // 0); answers how many there were.
    static int Run(const std::string& path, const TMaintenanceCase& c, std::uint64_t killAt) {
        TDataEngine engine;
        engine.BuildLocaleList();
        TDataSession session(&engine);
        TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", path, {});
        TDataCursor cursor(directory);
        cursor.SetTableName(kTable);
        cursor.Modes().Exclusive = true;
        std::uint64_t steps = 0;
        const auto count = [&] {
            if (++steps == killAt) ::raise(SIGKILL);
        };
        storage::SetWriteObserver([&](std::string_view) { count(); });
        storage::SetNameStepObserver([&](std::string_view, std::string_view) { count(); });
        switch (c.Step) {
            case TMaintenance::Optimise:
                cursor.OptimizeTable("Nome", !c.Backups);
                break;
            case TMaintenance::Alter: {
                TTableDefinition definition = c.Blobs ? LedgerDefinition() : PlainDefinition();
                definition.Fields[1].Size = 60;
                cursor.AlterTable(std::move(definition), !c.Backups, {});
                break;
            }
            case TMaintenance::AddIndex: {
                cursor.OpenCursor();
                TIndexDescriptor byBoth = Index("NomeCod", {2, 1});
                cursor.AddSecondaryIndex(byBoth, false);
                cursor.CloseCursor(false);
                break;
            }
            case TMaintenance::Repair:
                if (!cursor.RepairTable({.ForceIndexRebuild = true})) return kNotSound;
                break;
            case TMaintenance::Upgrade:
                cursor.UpgradeTable(false, false);
                break;
            case TMaintenance::Create:
                cursor.CreateTable(c.Blobs ? LedgerDefinition() : PlainDefinition(), {});
                break;
            case TMaintenance::DropIndex:
                cursor.OpenCursor();
                cursor.DeleteIndex("Nome");
                cursor.CloseCursor(false);
                break;
        }
        storage::SetWriteObserver(nullptr);
        storage::SetNameStepObserver(nullptr);
        return static_cast<int>(steps);
    }

    // In a fresh process after the kill: the table (whose open puts back what a write period
    // cut short left), then the folder's files.
    static int Check(const std::string& path, const TMaintenanceCase& c, std::size_t rows) {
        TDataEngine engine;
        engine.BuildLocaleList();
        TDataSession session(&engine);
        TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", path, {});
        if (c.Step == TMaintenance::Create && !directory->TableExists(kTable, false, false)) {
            // Cut off before the table was whole: there is none, and it can be made.
            TDataCursor again(directory);
            again.SetTableName(kTable);
            again.Modes().Exclusive = true;
            again.CreateTable(c.Blobs ? LedgerDefinition() : PlainDefinition(), {});
        }
        const int table = CheckTable(directory, c, rows);
        if (table != kSound && table != kOldFormat) return table;
        const std::string base = Lower(kTable);
        const std::string backup = c.Step == TMaintenance::Upgrade ? "up" : "bk";
        std::vector<std::string> backups;
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            const std::string file = Lower(entry.path().filename().string());
            if (file == "kestra.lck" || file == base + ".dat" || file == base + ".idx" ||
                (c.Blobs && file == base + ".blb")) {
                continue;
            }
            const bool isBackup = file == base + ".d" + backup || file == base + ".i" + backup ||
                                  (c.Blobs && file == base + ".b" + backup);
            if (!isBackup) {
                std::fprintf(stderr, "left: %s\n", file.c_str());
                return kFileLeft;
            }
            backups.push_back(file);
        }
        if (!backups.empty() && backups.size() != (c.Blobs ? 3u : 2u)) {
            for (const std::string& file : backups) std::fprintf(stderr, "backup: %s\n", file.c_str());
            return kBackupsSplit;
        }
        // The old table of an upgrade killed before the swap has no upgrade backups beside it.
        if (table == kOldFormat && !backups.empty()) return kBackupsSplit;
        return table;
    }

    static int CheckTable(TDataDirectory* directory, const TMaintenanceCase& c, std::size_t rows) {
        TDataCursor cursor(directory);
        cursor.SetTableName(kTable);
        try {
            cursor.OpenCursor();
        } catch (const EKESTRAEngineError& error) {
            // The upgrade killed before its new table took the name: the old table as it was.
            if (c.Step == TMaintenance::Upgrade && error.ErrorCode() == KESTRA_OLDVERSION) {
                return kOldFormat;
            }
            throw;
        }
        std::size_t live = 0;
        bool whole = true;
        if (c.Step == TMaintenance::Upgrade) {
            live = static_cast<std::size_t>(cursor.GetTableRecordCount());
        } else {
            TRows found;
            if (c.Blobs) {
                found = Read(cursor, whole);
            } else {
                std::vector<std::uint8_t> record(cursor.GetRecordSize());
                cursor.SetToBegin();
                while (cursor.GetNextRecord(record.data()) == 0) {
                    std::uint8_t bytes[4] = {};
                    cursor.GetFieldValue(1, record.data(), bytes);
                    std::vector<std::uint8_t> name(cursor.GetFieldDef(2).PhysicalSize + 1u, 0);
                    cursor.GetFieldValue(2, record.data(), name.data());
                    found[LoadI32LE(bytes)] = {reinterpret_cast<const char*>(name.data()), ""};
                }
            }
            TRows expected = c.Step == TMaintenance::Create ? TRows{} : Before();
            if (!c.Blobs) {
                for (auto& [cod, row] : expected) row.second.clear();
            }
            if (found != expected) return kRowsDiffer;
            live = found.size();
        }
        cursor.CloseCursor(false);
        if (!whole || live != rows) return kRowsDiffer;
        TDataCursor verify(directory);
        verify.SetTableName(kTable);
        verify.Modes().Exclusive = true;
        return verify.RepairTable({.VerifyOnly = true}) ? kSound : kNotSound;
    }

    void KillAtEveryStep(const TMaintenanceCase& c) {
        SCOPED_TRACE(c.Name);
        const std::string path = folder.Path();
        SeedFor(c);
        const int steps = testsupport::RunInChild([&] { return Run(path, c, 0); });
        ASSERT_GT(steps, 3);
        ASSERT_LT(steps, testsupport::kChildThrew);
        // The live records the step leaves (an upgrade drops the deleted slots).
        session->FreeDirectories();
        directory = session->OpenDataDirectory("Velantrisk", path, {});
        auto counted = Cursor(kTable);
        counted->OpenCursor();
        const auto rows = static_cast<std::size_t>(counted->GetTableRecordCount());
        counted.reset();
        ASSERT_EQ(testsupport::RunInChild([&] { return Check(path, c, rows); }), kSound);
        for (int n = 1; n <= steps; ++n) {
            if (kSanitized && n % 5 != 0 && n > 2 && n < steps - 12) continue;
            SCOPED_TRACE("killed before step " + std::to_string(n) + " of " +
                         std::to_string(steps));
            SeedFor(c);
            ASSERT_EQ(testsupport::RunInChild([&] { return Run(path, c, n); }), 128 + SIGKILL);
            const int found = testsupport::RunInChild([&] { return Check(path, c, rows); });
            if (c.Step == TMaintenance::Upgrade && found == kOldFormat) continue;
            EXPECT_EQ(found, kSound);
            if (found != kSound) break;
        }
    }
};

TEST_P(MaintenanceCrashTest, AStepKilledAtAnyWriteOrRenameLeavesTheTableSoundAndNothingBehind) {
    KillAtEveryStep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MaintenanceCrashTest,
    testing::Values(
        TMaintenanceCase{"optimise with backups", TMaintenance::Optimise, true, true},
        TMaintenanceCase{"optimise with backups, no BLOBs", TMaintenance::Optimise, true, false},
        TMaintenanceCase{"optimise without backups", TMaintenance::Optimise, false, true},
        TMaintenanceCase{"optimise without backups, no BLOBs", TMaintenance::Optimise, false,
                         false},
        TMaintenanceCase{"alter with backups", TMaintenance::Alter, true, true},
        TMaintenanceCase{"alter without backups", TMaintenance::Alter, false, true},
        TMaintenanceCase{"alter without backups, no BLOBs", TMaintenance::Alter, false, false},
        TMaintenanceCase{"add index", TMaintenance::AddIndex, false, true},
        TMaintenanceCase{"add index, no BLOBs", TMaintenance::AddIndex, false, false},
        TMaintenanceCase{"repair", TMaintenance::Repair, false, true},
        TMaintenanceCase{"repair, no BLOBs", TMaintenance::Repair, false, false},
        TMaintenanceCase{"upgrade", TMaintenance::Upgrade, true, true},
        TMaintenanceCase{"upgrade, no BLOBs", TMaintenance::Upgrade, true, false}));

// A CREATE TABLE killed at any step leaves no table (one can be made at once, under the name)
// or a whole empty one; a DROP INDEX leaves the table with its index or without it, and the
// first open after the kill (which puts the files back) reads the table as put back.
class CreateOrDropIndexCrashTest : public MaintenanceCrashTest {};

TEST_P(CreateOrDropIndexCrashTest,
       ACreateOrADropIndexKilledAtAnyWriteOrRenameLeavesTheTableAbsentOrWhole) {
    KillAtEveryStep(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CreateOrDropIndexCrashTest,
    testing::Values(TMaintenanceCase{"create", TMaintenance::Create, false, true},
                    TMaintenanceCase{"create, no BLOBs", TMaintenance::Create, false, false},
                    TMaintenanceCase{"drop index", TMaintenance::DropIndex, false, true},
                    TMaintenanceCase{"drop index, no BLOBs", TMaintenance::DropIndex, false,
                                     false}));

}  // namespace
}  // namespace engine::cursor::cursortest
