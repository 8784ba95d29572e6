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

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/FileLayer.h"
#include "platform/core/LittleEndian.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"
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

    void Seed(int tables) {
        for (int t = 0; t < tables; ++t) {
            if (directory->TableExists(kTables[t], false, false)) directory->DeleteTable(kTables[t]);
            Create(LedgerDefinition(), kTables[t]);
            auto cursor = Cursor(kTables[t]);
            cursor->OpenCursor();
            for (const auto& [cod, row] : Before()) AppendRow(*cursor, cod, row);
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
        }
        for (int t = 0; t < tables; ++t) {
            EXPECT_FALSE(TTableJournal::Exists(folder.File(std::string(kTables[t]) + ".jnl")));
        }
    }
};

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

}  // namespace
}  // namespace engine::cursor::cursortest
