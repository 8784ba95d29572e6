// Record editing under a failing disk write: a fixed workload of appends, modifies and deletes
// through one cursor, with the n-th write of the file layer failing, for every n the workload
// makes. Afterwards the table opens, its verification finds nothing wrong, every write that
// reported success is there and the failed one left nothing behind. The same for a writer
// process killed at random moments, whose table opens sound without a repair, and for a
// transaction whose commit meets the failing write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/storage/Conversions.h"
#include "engine/storage/FileLayer.h"
#include "tests/engine/cursor/CursorTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;

// Cod (unique index), Empresa (non-unique index), Nome; the default primary index.
TTableDefinition BranchDefinition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Empresa", T::Integer),
                         Field(3, "Nome", T::String, 40)};
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true), Index("Empresa", {2})};
    return definition;
}

// What a record holds, by Cod.
using TModel = std::map<std::int32_t, std::pair<std::int32_t, std::string>>;

enum class TStep { Append, Modify, Delete };
struct TWrite {
    TStep Step;
    std::int32_t Cod;
    std::int32_t Empresa;
    const char* Nome;
};

// Appends that grow the table, modifies that move keys in both indexes, deletes whose slots the
// last appends take again.
const TWrite kWorkload[] = {
    {TStep::Append, 10, 1, "Alfa"},  {TStep::Append, 20, 2, "Beta"},
    {TStep::Append, 30, 1, "Gama"},  {TStep::Append, 40, 3, "Delta"},
    {TStep::Modify, 20, 3, "Beta2"}, {TStep::Delete, 10, 0, ""},
    {TStep::Append, 50, 2, "Zeta"},  {TStep::Modify, 40, 1, "Delta2"},
    {TStep::Delete, 30, 0, ""},      {TStep::Append, 60, 4, "Eta"},
    {TStep::Append, 70, 4, "Teta"},  {TStep::Modify, 50, 5, "Zeta2"},
};

void Apply(TModel& model, const TWrite& write) {
    if (write.Step == TStep::Delete) {
        model.erase(write.Cod);
    } else {
        model[write.Cod] = {write.Empresa, write.Nome};
    }
}

class WriteFaultTest : public CursorTest {
  public:
    std::int32_t GetInt(TDataCursor& cursor, const std::uint8_t* record, int field) {
        std::uint8_t bytes[4] = {};
        if (cursor.GetFieldValue(field, record, bytes)) return -1;
        return LoadI32LE(bytes);
    }
    std::string GetText(TDataCursor& cursor, const std::uint8_t* record, int field) {
        std::vector<std::uint8_t> bytes(cursor.GetFieldDef(field).PhysicalSize + 1u, 0);
        if (cursor.GetFieldValue(field, record, bytes.data())) return {};
        return reinterpret_cast<const char*>(bytes.data());
    }
    void SetRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, const TWrite& write) {
        std::uint8_t bytes[4];
        StoreI32LE(bytes, write.Cod);
        cursor.SetFieldValue(1, record.data(), bytes);
        StoreI32LE(bytes, write.Empresa);
        cursor.SetFieldValue(2, record.data(), bytes);
        cursor.SetFieldValue(3, record.data(), reinterpret_cast<const std::uint8_t*>(write.Nome));
    }

    // Stands on the record with that code; false when there is none.
    bool Seek(TDataCursor& cursor, std::int32_t cod, std::vector<std::uint8_t>& record) {
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            if (GetInt(cursor, record.data(), 1) == cod) return true;
        }
        return false;
    }

    void Run(TDataCursor& cursor, const TWrite& write) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        switch (write.Step) {
            case TStep::Append:
                cursor.InitRecord(record.data());
                SetRow(cursor, record, write);
                cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
                break;
            case TStep::Modify:
                if (!Seek(cursor, write.Cod, record) ||
                    cursor.GetCurRecord(record.data(), true) != 0) {
                    throw std::runtime_error("no record " + std::to_string(write.Cod));
                }
                SetRow(cursor, record, write);
                cursor.ModifyRecord(record.data(), {.UnlockAfterPost = true, .Reposition = true});
                break;
            case TStep::Delete:
                if (!Seek(cursor, write.Cod, record)) {
                    throw std::runtime_error("no record " + std::to_string(write.Cod));
                }
                cursor.DeleteRecord(record.data(), true);
                break;
        }
    }

    // The table's records as the model shape, read through a new cursor.
    TModel Stored(std::string_view table) {
        auto cursor = Cursor(table);
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        TModel stored;
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            const std::int32_t cod = GetInt(*cursor, record.data(), 1);
            EXPECT_EQ(stored.count(cod), 0u) << "code " << cod << " twice";
            stored[cod] = {GetInt(*cursor, record.data(), 2), GetText(*cursor, record.data(), 3)};
        }
        EXPECT_EQ(cursor->GetTableRecordCount(), static_cast<std::int32_t>(stored.size()));
        // Every index holds one entry per record.
        for (int i = 0; i <= cursor->GetIndexCount(); ++i) {
            cursor->SetCurrentIndex(static_cast<std::uint8_t>(i));
            EXPECT_EQ(cursor->CountIndexKeysByWalk(), stored.size()) << "index " << i;
        }
        return stored;
    }

    // Runs the verification (or a repair): true when it found nothing wrong; its lines are kept.
    bool Check(std::string_view table, bool verifyOnly, std::vector<std::string>& lines) {
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = true;
        cursor->SetLogHandler(&lines, [](void* owner, std::string_view line) {
            static_cast<std::vector<std::string>*>(owner)->emplace_back(line);
        });
        return cursor->RepairTable({.VerifyOnly = verifyOnly, .HasLogHandler = true});
    }

    // Expects the verification of table to find nothing wrong, naming what it found.
    void ExpectSound(std::string_view table) {
        std::vector<std::string> lines;
        if (Check(table, true, lines)) return;
        ADD_FAILURE() << "the verification found faults";
        for (const std::string& line : lines) ADD_FAILURE() << line;
    }

    // Verifies table; when the check finds faults, repairs it and expects the repair to leave
    // nothing more to mend. Answers whether a repair was needed.
    bool MendIfBroken(std::string_view table) {
        std::vector<std::string> lines;
        if (Check(table, true, lines)) return false;
        lines.clear();
        Check(table, false, lines);
        lines.clear();
        const bool mended = Check(table, true, lines);
        EXPECT_TRUE(mended);
        if (!mended) {
            for (const std::string& line : lines) ADD_FAILURE() << line;
        }
        return true;
    }

    // How the workload writes: through a shared cursor (each step written at once), an
    // exclusive one (written at its close), or a shared one whose second half runs inside a
    // transaction committed with a flush.
    enum class TWorkloadMode { Shared, Exclusive, Transaction };
    static constexpr std::size_t kTransactionStart = 6;

    // The workload on a new table through one cursor; with failAt set, that write of the file
    // layer fails. Answers the number of steps whose success was reported (a step inside the
    // transaction only once its commit succeeded, an exclusive cursor's steps only once its
    // close did) and whether a step, the commit or the close reported the failure.
    std::pair<std::size_t, bool> Workload(const std::string& table, TWorkloadMode mode,
                                          std::uint64_t failAt,
                                          std::span<const TWrite> workload = kWorkload,
                                          const TTableDefinition& definition = BranchDefinition()) {
        Create(definition, table);
        auto cursor = Cursor(table);
        cursor->Modes().Exclusive = mode == TWorkloadMode::Exclusive;
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        std::size_t done = 0;
        int code = 0;
        bool inTransaction = false;
        storage::SetFailingWrite(failAt);
        for (const TWrite& write : workload) {
            if (mode == TWorkloadMode::Transaction && done == kTransactionStart) {
                directory->StartTransaction({table});
                inTransaction = true;
            }
            code = Raised([&] { Run(*cursor, write); }).Code;
            if (code != 0) break;
            ++done;
        }
        if (inTransaction) {
            if (code == 0) code = Raised([&] { directory->CommitTransaction(true, true); }).Code;
            if (code != 0) {
                directory->RollbackTransaction();
                done = kTransactionStart;
            }
        }
        if (code == 0) {
            code = Raised([&] { cursor->CloseCursor(false); }).Code;
            // The close is the exclusive cursor's commit point: a failed one keeps nothing of it.
            if (code != 0 && mode == TWorkloadMode::Exclusive) done = 0;
        }
        storage::SetFailingWrite(0);
        cursor.reset();
        return {done, code != 0};
    }
};

TEST_F(WriteFaultTest, EveryFailingWriteLeavesASoundTable) {
    for (TWorkloadMode mode :
         {TWorkloadMode::Shared, TWorkloadMode::Exclusive, TWorkloadMode::Transaction}) {
        SCOPED_TRACE(mode == TWorkloadMode::Shared      ? "shared cursor"
                     : mode == TWorkloadMode::Exclusive ? "exclusive cursor"
                                                        : "transaction");
        storage::ResetFileWriteCount();
        const auto [steps, failed] = Workload("Whole", mode, 0);
        const std::uint64_t writes = storage::FileWriteCount();
        ASSERT_EQ(steps, std::size(kWorkload));
        ASSERT_FALSE(failed);
        ASSERT_GT(writes, 3u);
        TModel whole;
        for (const TWrite& write : kWorkload) Apply(whole, write);
        EXPECT_EQ(Stored("Whole"), whole);
        directory->DeleteTable("Whole");

        for (std::uint64_t nth = 1; nth <= writes; ++nth) {
            SCOPED_TRACE("failing write " + std::to_string(nth));
            const std::string table = "Fault";
            const auto [done, reported] = Workload(table, mode, nth);
            // A failure no step reported is a write the engine did not need (a lock-file
            // refresh, say): then every step reported success.
            if (!reported) {
                EXPECT_EQ(done, std::size(kWorkload));
            }
            TModel before;
            for (std::size_t i = 0; i < done; ++i) Apply(before, kWorkload[i]);

            // A step whose write failed was taken back whole (the shared cursor writes every
            // step at once); an exclusive cursor's failed close left nothing of what the cursor
            // wrote; a failed commit left nothing of its transaction. Either way the files are
            // in step.
            ExpectSound(table);
            const TModel stored = Stored(table);
            EXPECT_EQ(stored, before)
                << done << " steps reported success; " << stored.size() << " records stored";
            directory->DeleteTable(table);
        }
    }
}

// Index pages of the smallest size and long keys: the appends split pages (the index file grows
// at its end while its header still counts the old pages) and the modifies and deletes move
// keys between them. At every failing write the files end in step, without the failed step.
TEST_F(WriteFaultTest, AFailingWriteWhileTheIndexGrowsLeavesASoundTable) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Empresa", T::Integer),
                         Field(3, "Nome", T::String, 160)};
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true), Index("Nome", {3})};
    definition.IndexPageSize = kMinIndexPageSize;
    // Names that differ from their first letter on, so the keys keep their length.
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string name(1, static_cast<char>('A' + (i * 7) % 20));
        for (int j = 0; j < 150; ++j) name += static_cast<char>('a' + (i * 31 + j * 7) % 26);
        names.push_back(std::move(name));
    }
    std::vector<TWrite> workload;
    for (int i = 0; i < 14; ++i) {
        workload.push_back(
            {TStep::Append, 100 + i, i % 3, names[static_cast<std::size_t>(i)].c_str()});
    }
    for (int i = 0; i < 3; ++i) {
        workload.push_back(
            {TStep::Modify, 101 + 4 * i, 9, names[14u + static_cast<std::size_t>(i)].c_str()});
        workload.push_back({TStep::Delete, 102 + 4 * i, 0, ""});
    }
    storage::ResetFileWriteCount();
    ASSERT_EQ(Workload("Whole", TWorkloadMode::Shared, 0, workload, definition).first,
              workload.size());
    const std::uint64_t writes = storage::FileWriteCount();
    std::vector<std::string> lines;
    ASSERT_TRUE(Check("Whole", true, lines));
    auto probe = Cursor("Whole");
    probe->OpenCursor();
    // Several pages per secondary index.
    ASSERT_GT(probe->GetIndexPageCount(), 6u);
    probe.reset();
    directory->DeleteTable("Whole");
    for (std::uint64_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("failing write " + std::to_string(nth));
        const std::size_t done =
            Workload("Fault", TWorkloadMode::Shared, nth, workload, definition).first;
        TModel before;
        for (std::size_t i = 0; i < done; ++i) Apply(before, workload[i]);
        ExpectSound("Fault");
        EXPECT_EQ(Stored("Fault"), before) << done << " steps reported success";
        directory->DeleteTable("Fault");
    }
}

// The record-error hook answers retry to the failed write: the step was taken back before the
// hook was asked, so the retry writes it once and the workload ends whole at every n.
TEST_F(WriteFaultTest, ARetryAfterAFailedWriteWritesTheStepOnce) {
    int asked = 0;
    engine.SetOnRecordError([&](TRecordErrorKind, const TRecordEvent&, const std::exception&,
                                TRecordErrorAction& action) {
        ++asked;
        action = TRecordErrorAction::daRetry;
    });
    storage::ResetFileWriteCount();
    ASSERT_EQ(Workload("Whole", TWorkloadMode::Shared, 0).first, std::size(kWorkload));
    const std::uint64_t writes = storage::FileWriteCount();
    directory->DeleteTable("Whole");
    TModel whole;
    for (const TWrite& write : kWorkload) Apply(whole, write);
    int retried = 0;
    for (std::uint64_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("failing write " + std::to_string(nth));
        asked = 0;
        const auto [done, reported] = Workload("Fault", TWorkloadMode::Shared, nth);
        EXPECT_EQ(done, std::size(kWorkload));
        EXPECT_FALSE(reported);
        EXPECT_LE(asked, 1);
        retried += asked;
        ExpectSound("Fault");
        EXPECT_EQ(Stored("Fault"), whole);
        directory->DeleteTable("Fault");
    }
    // The count includes the create's own writes, so the last few n fall past the workload;
    // every other one failed inside a step and was retried.
    EXPECT_GT(retried, 40);
    engine.SetOnRecordError(nullptr);
}

// A table with a memo: a write whose BLOB chain went to the caches cannot be undone there (its
// blocks may be reused in place), so when one of its file writes fails the table's files are
// put back from the commit journal: the step that reported the failure left nothing, every
// step before it is there whole.
TEST_F(WriteFaultTest, AFailingWriteOfARecordWithAMemoLeavesItWholeOrAbsent) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Empresa", T::Integer),
                         Field(3, "Obs", T::Blob, 0, TFieldSubType::Memo)};
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true)};
    // Cod -> memo; an empty memo text deletes the record.
    using TMemos = std::map<std::int32_t, std::string>;
    const std::pair<std::int32_t, std::string> steps[] = {
        {1, std::string(3000, 'a')}, {2, "short"}, {1, "changed"}, {2, ""}, {3, "third"}};
    auto apply = [](TMemos& memos, const std::pair<std::int32_t, std::string>& step) {
        if (step.second.empty()) {
            memos.erase(step.first);
        } else {
            memos[step.first] = step.second;
        }
    };
    auto workload = [&](const std::string& table, std::uint64_t failAt) {
        Create(definition, table);
        auto cursor = Cursor(table);
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        std::size_t done = 0;
        storage::SetFailingWrite(failAt);
        for (const auto& step : steps) {
            const std::int32_t cod = step.first;
            const std::string& memo = step.second;
            const int code =
                Raised([&] {
                    const bool exists = Seek(*cursor, cod, record);
                    if (memo.empty()) {
                        cursor->DeleteRecord(record.data(), true);
                        return;
                    }
                    if (exists) {
                        ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
                    } else {
                        cursor->InitRecord(record.data());
                        std::uint8_t bytes[4];
                        StoreI32LE(bytes, cod);
                        cursor->SetFieldValue(1, record.data(), bytes);
                    }
                    std::uint32_t size = 0;
                    cursor->OpenBlob(3, record.data(), size, true, true, TBlobOpenMode::ReadWrite);
                    cursor->TruncateBlob(3, record.data(), true, 0);
                    cursor->PutBlob(3, record.data(), true, static_cast<std::uint32_t>(memo.size()),
                                    memo.data(), 0);
                    if (exists) {
                        cursor->ModifyRecord(record.data(), {.Reposition = true});
                    } else {
                        cursor->AppendRecord(record.data(),
                                             {.Reposition = true, .ComputeHash = true});
                    }
                }).Code;
            if (code != 0) break;
            ++done;
        }
        storage::SetFailingWrite(0);
        cursor.reset();
        return done;
    };
    auto stored = [&](const std::string& table) {
        auto cursor = Cursor(table);
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        TMemos memos;
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            std::uint32_t size = 0;
            cursor->OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::Read);
            std::string text(size, '\0');
            cursor->GetBlob(3, record.data(), true, size, text.data(), 0);
            cursor->FreeBlob(3, record.data(), true);
            memos[GetInt(*cursor, record.data(), 1)] = text;
        }
        return memos;
    };

    storage::ResetFileWriteCount();
    ASSERT_EQ(workload("Whole", 0), std::size(steps));
    const std::uint64_t writes = storage::FileWriteCount();
    directory->DeleteTable("Whole");
    for (std::uint64_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("failing write " + std::to_string(nth));
        const std::size_t done = workload("Fault", nth);
        TMemos before;
        for (std::size_t i = 0; i < done; ++i) apply(before, steps[i]);
        ExpectSound("Fault");
        const TMemos memos = stored("Fault");
        EXPECT_TRUE(memos == before)
            << done << " steps reported success; " << memos.size() << " records stored";
        directory->DeleteTable("Fault");
    }
}

// ---- A writer killed at any moment ----

// A plan of writes that all succeed on an empty table, made from a seed: appends with new
// codes, modifies and deletes of records the plan made. Each step's name is its own.
std::vector<TWrite> Plan(std::uint32_t seed, int steps, std::vector<std::string>& names) {
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    names.clear();
    names.reserve(static_cast<std::size_t>(steps));
    std::vector<TWrite> plan;
    std::vector<std::int32_t> codes;
    std::int32_t next = 1;
    for (int i = 0; i < steps; ++i) {
        names.push_back("N" + std::to_string(i));
        const int kind = codes.empty() ? 0 : pick(0, 9);
        TWrite write{TStep::Append, 0, pick(1, 5), nullptr};
        if (kind < 5) {
            write.Cod = next++;
            codes.push_back(write.Cod);
        } else {
            const auto at = codes.begin() + pick(0, static_cast<int>(codes.size()) - 1);
            write.Cod = *at;
            if (kind < 8) {
                write.Step = TStep::Modify;
            } else {
                write.Step = TStep::Delete;
                codes.erase(at);
            }
        }
        plan.push_back(write);
    }
    for (std::size_t i = 0; i < plan.size(); ++i) plan[i].Nome = names[i].c_str();
    return plan;
}

// The writer in the child: its own engine and session; the plan in batches of eight, through a
// shared cursor, an exclusive one and a shared one inside a transaction in turn. After each write
// through the shared cursor, after the exclusive cursor is closed and after the transaction is
// committed, the number of writes done so far goes down the pipe.
int WritePlan(WriteFaultTest& test, const std::string& folder, const std::string& table,
              const std::vector<TWrite>& plan, int out) {
    TDataEngine engine;
    TDataSession session(&engine);
    TDataDirectory* directory = session.OpenDataDirectory("Velantrisk", folder, {});
    auto report = [&](std::int32_t done) {
        return ::write(out, &done, sizeof done) == static_cast<ssize_t>(sizeof done);
    };
    enum class TMode { Shared, Exclusive, Transaction };
    std::size_t done = 0;
    TMode mode = TMode::Shared;
    while (done < plan.size()) {
        TDataCursor cursor(directory);
        cursor.SetTableName(table);
        cursor.Modes().Exclusive = mode == TMode::Exclusive;
        cursor.Modes().NaturalOrder = true;
        cursor.OpenCursor();
        if (mode == TMode::Transaction) directory->StartTransaction({table});
        const std::size_t end = std::min(plan.size(), done + 8);
        for (; done < end; ++done) {
            test.Run(cursor, plan[done]);
            if (mode == TMode::Shared && !report(static_cast<std::int32_t>(done + 1))) return 1;
        }
        if (mode == TMode::Transaction) {
            directory->CommitTransaction(true, true);
            if (!report(static_cast<std::int32_t>(done))) return 1;
        }
        cursor.CloseCursor(false);
        if (mode == TMode::Exclusive && !report(static_cast<std::int32_t>(done))) return 1;
        mode = mode == TMode::Shared      ? TMode::Exclusive
               : mode == TMode::Exclusive ? TMode::Transaction
                                          : TMode::Shared;
    }
    session.FreeDirectories();
    return 0;
}

TEST_F(WriteFaultTest, AWriterKilledAtAnyMomentLosesNoReportedWrite) {
    constexpr int kSteps = 48;
    int repaired = 0;
    for (std::uint32_t round = 1; round <= 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string table = "Crash" + std::to_string(round);
        Create(BranchDefinition(), table);
        std::vector<std::string> names;
        const std::vector<TWrite> plan = Plan(round * 7919u, kSteps, names);
        std::mt19937 random(round);
        const int killAfter = std::uniform_int_distribution<int>(1, kSteps - 1)(random);
        const int delay = std::uniform_int_distribution<int>(0, 3000)(random);

        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        std::int32_t committed = 0;
        {
            testsupport::ChildProcess child([&] {
                ::close(pipeEnds[0]);
                return WritePlan(*this, folder.Path(), table, plan, pipeEnds[1]);
            });
            ::close(pipeEnds[1]);
            std::int32_t done = 0;
            while (committed < killAfter &&
                   ::read(pipeEnds[0], &done, sizeof done) == static_cast<ssize_t>(sizeof done)) {
                committed = done;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            child.Kill(SIGKILL);
            // What was reported before the kill landed.
            while (::read(pipeEnds[0], &done, sizeof done) == static_cast<ssize_t>(sizeof done)) {
                committed = done;
            }
            ::close(pipeEnds[0]);
        }

        // The commit journal leaves nothing for a repair to mend.
        if (MendIfBroken(table)) ++repaired;
        EXPECT_EQ(repaired, 0);
        // The table holds the plan up to a step at or after the last one reported.
        const TModel stored = Stored(table);
        TModel model;
        std::size_t step = 0;
        for (; step < static_cast<std::size_t>(committed); ++step) Apply(model, plan[step]);
        bool matched = stored == model;
        for (; !matched && step < plan.size(); ++step) {
            Apply(model, plan[step]);
            matched = stored == model;
        }
        EXPECT_TRUE(matched) << committed << " writes reported; " << stored.size()
                             << " records stored";
    }
    std::printf("%d of 8 killed writers left a table that needed a repair\n", repaired);
}


// ---- An exclusive cursor's write-back ----

namespace exclusive {

// Cod (unique), Nome and, with a memo, Obs; records long enough that a few fill the small caches
// of the writing engine.
TTableDefinition Definition(bool memo) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Nome", T::String, 120)};
    if (memo) definition.Fields.push_back(Field(3, "Obs", T::Blob, 0, TFieldSubType::Memo));
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true)};
    return definition;
}

constexpr int kSeeded = 4;
constexpr int kAppends = 40;

std::string NameOf(int cod) { return "nome " + std::to_string(cod) + std::string(60, 'x'); }
std::string MemoOf(int cod) {
    std::string memo;
    while (memo.size() < 700 + static_cast<std::size_t>(cod % 5) * 150) {
        memo += "memo " + std::to_string(cod) + " ";
    }
    return memo;
}

void AppendOne(TDataCursor& cursor, bool memo, std::int32_t cod) {
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    std::uint8_t bytes[4];
    StoreI32LE(bytes, cod);
    cursor.SetFieldValue(1, record.data(), bytes);
    const std::string name = NameOf(cod);
    cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
    if (memo) {
        const std::string text = MemoOf(cod);
        std::uint32_t size = 0;
        cursor.OpenBlob(3, record.data(), size, true, true, TBlobOpenMode::ReadWrite);
        cursor.PutBlob(3, record.data(), true, static_cast<std::uint32_t>(text.size()),
                       text.data(), 0);
    }
    cursor.AppendRecord(record.data(), {.Reposition = true, .ComputeHash = true});
}

// The codes a table holds, each checked whole (name and memo); -1 for a record that is not.
std::vector<std::int32_t> Codes(TDataCursor& cursor, bool memo) {
    std::vector<std::int32_t> codes;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::uint8_t bytes[4] = {};
        cursor.GetFieldValue(1, record.data(), bytes);
        std::int32_t cod = LoadI32LE(bytes);
        std::vector<std::uint8_t> name(cursor.GetFieldDef(2).PhysicalSize + 1u, 0);
        cursor.GetFieldValue(2, record.data(), name.data());
        if (reinterpret_cast<const char*>(name.data()) != NameOf(cod)) cod = -1;
        if (memo) {
            std::uint32_t size = 0;
            cursor.OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::Read);
            std::string text(size, '\0');
            cursor.GetBlob(3, record.data(), true, size, text.data(), 0);
            cursor.FreeBlob(3, record.data(), true);
            if (text != MemoOf(cod)) cod = -1;
        }
        codes.push_back(cod);
    }
    return codes;
}

std::vector<std::int32_t> Range(int from, int to) {
    std::vector<std::int32_t> codes;
    for (int cod = from; cod <= to; ++cod) codes.push_back(cod);
    return codes;
}

// What one run of the workload reported.
struct TOutcome {
    int Appended = 0;
    bool AppendFailed = false;
    bool CloseFailed = false;
    // The codes the writing engine reads after its close.
    std::vector<std::int32_t> SeenAfterClose;
};

}  // namespace exclusive

class ExclusiveWriteBackTest : public WriteFaultTest {
  public:
    enum class TFault { Write, Flush };

    void Seed(bool memo) {
        if (directory->TableExists("Faixas", false, false)) directory->DeleteTable("Faixas");
        Create(exclusive::Definition(memo), "Faixas");
        auto cursor = Cursor("Faixas");
        cursor->OpenCursor();
        for (int cod = 1; cod <= exclusive::kSeeded; ++cod) exclusive::AppendOne(*cursor, memo, cod);
    }

    // The appends through an exclusive cursor of an engine of its own with small caches, the
    // nth write or flush failing (0: none), then its close; the engine is gone afterwards.
    exclusive::TOutcome Run(bool memo, TFault fault, std::uint64_t nth) {
        exclusive::TOutcome outcome;
        // Dirty units are written back whenever they fill the small caches (not a batch at a
        // time, as a table on disk does to wait less often for its journal).
        storage::SetWriteBackBatch(1);
        struct TBatchBack {
            ~TBatchBack() { storage::SetWriteBackBatch(0); }
        } batchBack;
        TDataEngine writer;
        writer.MaxTableDataBufferSize = 2048;
        writer.MaxTableIndexBufferSize = 16384;
        writer.MaxTableBlobBufferSize = 4096;
        TDataSession session(&writer);
        TDataDirectory* folderDb = session.OpenDataDirectory("Velantrisk", folder.Path(), {});
        {
            TDataCursor cursor(folderDb);
            cursor.SetTableName("Faixas");
            cursor.Modes().Exclusive = true;
            cursor.OpenCursor();
            if (fault == TFault::Write) {
                storage::SetFailingWrite(nth);
            } else {
                storage::SetFailingFlush(nth);
            }
            for (int i = 1; i <= exclusive::kAppends; ++i) {
                if (Raised([&] { exclusive::AppendOne(cursor, memo, exclusive::kSeeded + i); })
                        .Code) {
                    outcome.AppendFailed = true;
                    break;
                }
                ++outcome.Appended;
            }
            outcome.CloseFailed = Raised([&] { cursor.CloseCursor(false); }).Code != 0;
            storage::SetFailingWrite(0);
            storage::SetFailingFlush(0);
        }
        TDataCursor reader(folderDb);
        reader.SetTableName("Faixas");
        reader.OpenCursor();
        outcome.SeenAfterClose = exclusive::Codes(reader, memo);
        reader.CloseCursor(false);
        return outcome;
    }

    void EveryPoint(bool memo, TFault fault) {
        Seed(memo);
        storage::ResetFileWriteCount();
        const exclusive::TOutcome whole = Run(memo, fault, 0);
        const std::uint64_t writes = storage::FileWriteCount();
        ASSERT_EQ(whole.Appended, exclusive::kAppends);
        ASSERT_FALSE(whole.CloseFailed);
        int appendsFailed = 0;
        int closesFailed = 0;
        const std::uint64_t points = fault == TFault::Write ? writes : 8;
        for (std::uint64_t nth = 1; nth <= points; ++nth) {
            SCOPED_TRACE((fault == TFault::Write ? "failing write " : "failing flush ") +
                         std::to_string(nth) + (memo ? ", with a memo" : ", no memo"));
            Seed(memo);
            const exclusive::TOutcome outcome = Run(memo, fault, nth);
            appendsFailed += outcome.AppendFailed ? 1 : 0;
            closesFailed += outcome.CloseFailed ? 1 : 0;
            // A failed close leaves the table as the cursor found it; otherwise every append
            // that reported success is there.
            const std::vector<std::int32_t> expected = exclusive::Range(
                1, exclusive::kSeeded + (outcome.CloseFailed ? 0 : outcome.Appended));
            EXPECT_EQ(outcome.SeenAfterClose, expected)
                << outcome.Appended << " appends reported success"
                << (outcome.CloseFailed ? ", the close failed" : "");
            ExpectSound("Faixas");
            auto cursor = Cursor("Faixas");
            cursor->OpenCursor();
            EXPECT_EQ(exclusive::Codes(*cursor, memo), expected)
                << outcome.Appended << " appends reported success"
                << (outcome.CloseFailed ? ", the close failed" : "");
        }
        // The appends wrote back what filled the caches (a write of those failed the append
        // that came next, before it changed anything), the close wrote and flushed the rest.
        if (fault == TFault::Write) EXPECT_GT(appendsFailed, 3);
        EXPECT_GT(closesFailed, 3);
        std::printf("%s%s: %llu points, %d failed an append, %d failed the close\n",
                    fault == TFault::Write ? "writes" : "flushes", memo ? " with a memo" : "",
                    static_cast<unsigned long long>(points), appendsFailed, closesFailed);
    }
};

TEST_F(ExclusiveWriteBackTest, AFailingWriteOfAnExclusiveCursorWithAMemoReportsWhatHappened) {
    EveryPoint(true, TFault::Write);
}

TEST_F(ExclusiveWriteBackTest, AFailingWriteOfAnExclusiveCursorReportsWhatHappened) {
    EveryPoint(false, TFault::Write);
}

TEST_F(ExclusiveWriteBackTest, AFailingFlushOfAnExclusiveCloseReportsWhatHappened) {
    EveryPoint(true, TFault::Flush);
    EveryPoint(false, TFault::Flush);
}

}  // namespace
}  // namespace engine::cursor::cursortest
