// A write of an exclusive cursor that fails part-way: another program cuts the index file, or a
// read, a write or a flush of one of the table's files fails. The write reports its error and
// leaves nothing of itself, in the caches or in the files; what the cursor wrote before it and
// writes after it stays, and the same record posted again is written whole. The same holds for
// the writes of a transaction, exclusive or shared, that commits after them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/storage/FileLayer.h"
#include "platform/core/LittleEndian.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;
using platform::LoadI32LE;
using platform::StoreI32LE;

// What a record holds, by Cod: its name and its memo (empty without a memo field).
using TModel = std::map<std::int32_t, std::pair<std::string, std::string>>;

// Cod (unique index "Codigo"), Nome (index "Nome") and, with a memo, Obs; small index pages,
// so that the indexes take several pages each.
TTableDefinition Definition(bool memo) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Nome", T::String, 40)};
    if (memo) definition.Fields.push_back(Field(3, "Obs", T::Blob, 0, TFieldSubType::Memo));
    definition.Indexes = {TIndexDescriptor{}, Index("Codigo", {1}, true), Index("Nome", {2})};
    definition.IndexPageSize = kMinIndexPageSize;
    return definition;
}

// Records 1 to count, each with its own name and, with a memo, a memo of its own length.
TModel Seeded(std::int32_t count, bool memo) {
    TModel model;
    for (std::int32_t cod = 1; cod <= count; ++cod) {
        const std::size_t length = 200 + static_cast<std::size_t>(cod % 5) * 300;
        model[cod] = {"nome " + std::to_string(cod),
                      memo ? std::string(length, static_cast<char>('a' + cod % 26)) : ""};
    }
    return model;
}

bool HasMemo(TDataCursor& cursor) {
    return cursor.FieldExists("Obs");
}

// Sets the record's fields as a user does, the memo through its open BLOB.
void PutRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, std::int32_t cod,
            const std::pair<std::string, std::string>& row) {
    std::uint8_t bytes[4];
    StoreI32LE(bytes, cod);
    cursor.SetFieldValue(1, record.data(), bytes);
    cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(row.first.c_str()));
    if (!HasMemo(cursor)) return;
    std::uint32_t size = 0;
    cursor.OpenBlob(3, record.data(), size, true, true, TBlobOpenMode::ReadWrite);
    cursor.TruncateBlob(3, record.data(), true, 0);
    cursor.PutBlob(3, record.data(), true, static_cast<std::uint32_t>(row.second.size()),
                   row.second.data(), 0);
}

void Append(TDataCursor& cursor, std::int32_t cod, const std::pair<std::string, std::string>& row) {
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    PutRow(cursor, record, cod, row);
    cursor.AppendRecord(record.data(), {.ComputeHash = true});
}

// Stands on the record with that code; false when there is none.
bool SeekCod(TDataCursor& cursor, std::int32_t cod, std::vector<std::uint8_t>& record) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::uint8_t bytes[4] = {};
        cursor.GetFieldValue(1, record.data(), bytes);
        if (LoadI32LE(bytes) == cod) return true;
    }
    return false;
}

// The table's records as the model shape.
TModel StoredModel(TDataCursor& cursor) {
    TModel stored;
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        std::uint8_t bytes[4] = {};
        cursor.GetFieldValue(1, record.data(), bytes);
        std::vector<std::uint8_t> name(cursor.GetFieldDef(2).PhysicalSize + 1u, 0);
        cursor.GetFieldValue(2, record.data(), name.data());
        std::string memo;
        if (HasMemo(cursor)) {
            std::uint32_t size = 0;
            cursor.OpenBlob(3, record.data(), size, false, true, TBlobOpenMode::Read);
            memo.resize(size);
            cursor.GetBlob(3, record.data(), true, size, memo.data(), 0);
            cursor.FreeBlob(3, record.data(), true);
        }
        const std::int32_t cod = LoadI32LE(bytes);
        EXPECT_EQ(stored.count(cod), 0u) << "code " << cod << " twice";
        stored[cod] = {reinterpret_cast<const char*>(name.data()), memo};
    }
    return stored;
}

class ExclusiveFaultTest : public CursorTest {
  public:
    void Seed(const TTableDefinition& definition, const TModel& model) {
        if (directory->TableExists("Codigos", false, false)) directory->DeleteTable("Codigos");
        Create(definition, "Codigos");
        auto cursor = Cursor("Codigos");
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        for (const auto& [cod, row] : model) Append(*cursor, cod, row);
    }

    TModel Stored() {
        auto cursor = Cursor("Codigos");
        cursor->Modes().NaturalOrder = true;
        cursor->OpenCursor();
        return StoredModel(*cursor);
    }
};

// Another program cuts the index file away while an exclusive cursor has the table open and
// the pages of two of its indexes cached: each append then passes its key checks, takes its
// slot, inserts its first keys and meets the part cut away at the third index. Each reports
// the read error, and none of them may reach the data file or the BLOB file, whole or in part:
// once the indexes are rebuilt the table holds exactly the records it held before, each with
// its memo.
TEST_F(ExclusiveFaultTest, AppendsThatMeetACutIndexLeaveNothingBehind) {
    constexpr std::int32_t kSeeded = 400;
    for (const bool memo : {true, false}) {
        SCOPED_TRACE(memo ? "with a memo" : "no memo");
        const TModel seeded = Seeded(kSeeded, memo);
        Seed(Definition(memo), seeded);
        {
            TDataEngine writer;
            TDataSession writerSession(&writer);
            TDataDirectory* folderDb =
                writerSession.OpenDataDirectory("Velantrisk", folder.Path(), {});
            TDataCursor cursor(folderDb);
            cursor.SetTableName("Codigos");
            cursor.Modes().Exclusive = true;
            cursor.OpenCursor();
            std::vector<std::uint8_t> record(cursor.GetRecordSize());
            for (const char* index : {"", "Codigo"}) {
                cursor.SetIndexName(index);
                cursor.SetToBegin();
                while (cursor.GetNextRecord(record.data()) == 0) {
                }
            }
            // The index file's headers and descriptors end at 25,088 bytes.
            ASSERT_EQ(::truncate(folder.File("Codigos.idx").c_str(), 25088), 0);
            const TModel more = Seeded(kSeeded + 5, memo);
            for (std::int32_t cod = kSeeded + 1; cod <= kSeeded + 5; ++cod) {
                EXPECT_EQ(Raised([&] { Append(cursor, cod, more.at(cod)); }).Code,
                          KESTRA_READERR)
                    << "code " << cod;
            }
            Raised([&] { cursor.CloseCursor(false); });
        }
        auto repair = Cursor("Codigos");
        repair->Modes().Exclusive = true;
        repair->RepairTable({.VerifyOnly = false});
        repair.reset();
        EXPECT_TRUE(Verified("Codigos"));
        EXPECT_TRUE(Stored() == seeded);
    }
}

// ---- Every failing read, write and flush of an exclusive cursor's work ----

enum class TStep { Append, Modify, Delete };
struct TWrite {
    TStep Step;
    std::int32_t Cod;
    const char* Name;
    // The memo's length (its letter comes from the code).
    std::size_t Memo;
};

// Appends, modifies that move the name's keys and change the memo (shorter, longer), deletes
// whose slots and BLOB blocks later appends take again; a step that names a record an earlier
// step failed to write is left out.
const TWrite kWork[] = {
    {TStep::Append, 41, "quarenta e um", 700},    {TStep::Modify, 5, "cinco mudado", 1500},
    {TStep::Delete, 10, nullptr, 0},              {TStep::Append, 42, "quarenta e dois", 300},
    {TStep::Modify, 41, "um a mais", 100},        {TStep::Delete, 2, nullptr, 0},
    {TStep::Append, 43, "quarenta e tres", 2000}, {TStep::Modify, 20, "vinte outra vez", 900},
    {TStep::Delete, 42, nullptr, 0},              {TStep::Append, 44, "quarenta e quatro", 50},
};

constexpr std::int32_t kWorkSeeded = 24;

// Definition(true) with Nome and the memo in the text index (whose word keys an exclusive
// cursor's appends hold back until a modify, a delete or the close puts them in).
TTableDefinition WorkDefinition() {
    TTableDefinition definition = Definition(true);
    definition.TextIndex.FieldNumbers[0] = 2;
    definition.TextIndex.FieldNumbers[1] = 3;
    definition.TextIndex.FieldCount = 2;
    return definition;
}

enum class TFault { Read, Write, Flush };

struct TFaultCase {
    const char* Name;
    TFault Fault;
    // Only this file's reads (writes, flushes) count; empty: every file's.
    const char* File;
    // The index the writing cursor walks in (empty: natural order).
    const char* Index;
};

// How the work runs: through an exclusive or a shared cursor, and inside a transaction of the
// table that commits (flushed) after the last step, or not.
struct TWorkMode {
    const char* Name;
    bool Exclusive;
    bool Transaction;
    // A post that failed is made once more (else the user gives up at once).
    bool PostAgain = true;
    // The table holds exactly what was reported (else it is only checked sound: a shared
    // write outside a transaction that reached the files stays when only finding its record
    // again failed).
    bool Exact = true;
};
constexpr TWorkMode kExclusiveWork{"exclusive", true, false};

// What one run of the work reported.
struct TWorkOutcome {
    // Steps whose first post (or whose making ready) failed.
    int Failed = 0;
    // The commit (or the close) failed: the table is as the work found it.
    bool CloseFailed = false;
    // What the steps that reported success leave (before the close).
    TModel Model;
    // The reads left before the one that fails, after the close.
    std::uint64_t ReadsLeft = 0;
};

// The work in one mode with one kind of fault; each is a test of its own, so that they run
// side by side.
struct TWorkFaultCase {
    TWorkMode Mode;
    TFaultCase Fault;
};

// The case's name in the test's name.
void PrintTo(const TWorkFaultCase& c, std::ostream* os) {
    *os << c.Mode.Name << ", " << c.Fault.Name;
}

class ExclusiveWorkFaultTest : public ExclusiveFaultTest,
                               public testing::WithParamInterface<TWorkFaultCase> {
  public:
    static void Arm(const TFaultCase& c, std::uint64_t nth) {
        const std::string_view file = c.File;
        switch (c.Fault) {
            case TFault::Read:
                storage::SetFailingRead(nth, EIO, file);
                break;
            case TFault::Write:
                storage::SetFailingWrite(nth, EIO, file);
                break;
            case TFault::Flush:
                storage::SetFailingFlush(nth, EIO, file);
                break;
        }
    }
    static void Disarm() {
        storage::SetFailingRead(0);
        storage::SetFailingWrite(0);
        storage::SetFailingFlush(0);
    }

    // One step as a user makes it: the record made ready (found, the edit started, the fields
    // and the memo set; a failure there changes nothing), then posted, and posted once more
    // when that failed. True when a post reported success.
    static bool Step(TDataCursor& cursor, const TWrite& write,
                     const std::pair<std::string, std::string>& row, TWorkOutcome& outcome,
                     bool postAgain) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        const int ready = Raised([&] {
                              if (write.Step == TStep::Append) {
                                  cursor.InitRecord(record.data());
                              } else {
                                  ASSERT_TRUE(SeekCod(cursor, write.Cod, record));
                                  if (write.Step == TStep::Delete) return;
                                  ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
                              }
                              PutRow(cursor, record, write.Cod, row);
                          }).Code;
        const auto post = [&] {
            return Raised([&] {
                       switch (write.Step) {
                           case TStep::Append:
                               cursor.AppendRecord(record.data(), {.ComputeHash = true});
                               break;
                           case TStep::Modify:
                               cursor.ModifyRecord(record.data(),
                                                   {.UnlockAfterPost = true, .Reposition = true});
                               break;
                           case TStep::Delete:
                               cursor.DeleteRecord(record.data(), true);
                               break;
                       }
                   }).Code;
        };
        int code = ready;
        if (code == 0) code = post();
        if (code == 0) return true;
        ++outcome.Failed;
        // A failed post took nothing of the record: the same record is posted again.
        if (ready == 0 && postAgain && post() == 0) return true;
        // The user gives up: the edit ends, its memo let go.
        Raised([&] { cursor.FreeBlob(3, record.data(), true); });
        Raised([&] { cursor.CancelRecord(); });
        return false;
    }

    // The work through a cursor of an engine of its own with small caches (the steps read and
    // write back units all the time), the nth read (write, flush) failing; then its commit
    // (a commit that fails is followed by a rollback) and its close.
    TWorkOutcome Work(const TFaultCase& c, std::uint64_t nth,
                      const TWorkMode& mode = kExclusiveWork) {
        TWorkOutcome outcome;
        outcome.Model = Seeded(kWorkSeeded, true);
        TDataEngine writer;
        writer.MaxTableDataBufferSize = 1024;
        writer.MaxTableIndexBufferSize = 3072;
        writer.MaxTableBlobBufferSize = 2048;
        TDataSession writerSession(&writer);
        TDataDirectory* folderDb = writerSession.OpenDataDirectory("Velantrisk", folder.Path(), {});
        TDataCursor cursor(folderDb);
        cursor.SetTableName("Codigos");
        cursor.Modes().Exclusive = mode.Exclusive;
        cursor.Modes().NaturalOrder = *c.Index == '\0';
        cursor.OpenCursor();
        if (*c.Index != '\0') cursor.SetIndexName(c.Index);
        if (mode.Transaction) folderDb->StartTransaction({"Codigos"});
        Arm(c, nth);
        for (const TWrite& write : kWork) {
            if ((write.Step == TStep::Append) == (outcome.Model.count(write.Cod) != 0)) continue;
            const std::pair<std::string, std::string> row = {
                write.Name != nullptr ? write.Name : "",
                std::string(write.Memo, static_cast<char>('a' + write.Cod % 26))};
            if (!Step(cursor, write, row, outcome, mode.PostAgain)) continue;
            if (write.Step == TStep::Delete) {
                outcome.Model.erase(write.Cod);
            } else {
                outcome.Model[write.Cod] = row;
            }
        }
        if (mode.Transaction &&
            Raised([&] { folderDb->CommitTransaction(true, true); }).Code != 0) {
            outcome.CloseFailed = true;
            EXPECT_EQ(Raised([&] { folderDb->RollbackTransaction(); }).Code, 0);
        }
        if (Raised([&] { cursor.CloseCursor(false); }).Code != 0) outcome.CloseFailed = true;
        outcome.ReadsLeft = storage::FailingReadCountdown();
        Disarm();
        return outcome;
    }

    // How many reads (writes, flushes) of the case's kind the whole work makes.
    std::uint64_t CountPoints(const TFaultCase& c, const TWorkMode& mode = kExclusiveWork) {
        Seed(WorkDefinition(), Seeded(kWorkSeeded, true));
        constexpr std::uint64_t kMany = std::uint64_t{1} << 40;
        storage::ResetFileWriteCount();
        const TWorkOutcome whole = Work(c, c.Fault == TFault::Read ? kMany : 0, mode);
        EXPECT_EQ(whole.Failed, 0);
        EXPECT_FALSE(whole.CloseFailed);
        switch (c.Fault) {
            case TFault::Read:
                return kMany - whole.ReadsLeft;
            case TFault::Write:
                return storage::FileWriteCount();
            case TFault::Flush:
                return 12;
        }
        return 0;
    }

    // Each case's work run once with each of its points failing in turn: the table verifies
    // sound and holds exactly what was reported. The points, and the steps that failed over
    // all runs.
    std::pair<std::uint64_t, int> EveryPoint(const TFaultCase& c, const TWorkMode& mode) {
        const std::uint64_t points = CountPoints(c, mode);
        int failedSteps = 0;
        for (std::uint64_t nth = 1; nth <= points; ++nth) {
            SCOPED_TRACE(std::string(mode.Name) + ", " + c.Name + ", failing at " +
                         std::to_string(nth));
            Seed(WorkDefinition(), Seeded(kWorkSeeded, true));
            const TWorkOutcome outcome = Work(c, nth, mode);
            failedSteps += outcome.Failed;
            EXPECT_TRUE(Verified("Codigos"));
            if (!mode.Exact) continue;
            EXPECT_TRUE(Stored() ==
                        (outcome.CloseFailed ? Seeded(kWorkSeeded, true) : outcome.Model))
                << outcome.Failed << " steps failed"
                << (outcome.CloseFailed ? ", the commit or close failed" : "");
        }
        std::printf("%s, %s: %llu points, %d failed steps\n", mode.Name, c.Name,
                    static_cast<unsigned long long>(points), failedSteps);
        return {points, failedSteps};
    }
};

// For each file and each kind of fault, the work runs once with each of its reads (writes,
// flushes) failing in turn. A post whose read failed reports it and leaves nothing of itself,
// also when it stopped half-way in a B-tree, a BLOB chain or the text index, or when only
// finding its record again afterwards failed: posted again, the same record is written whole,
// and the steps after it go on from the table as it was. A write-back that fails fails the step
// that made room for it before that step changed anything; a close that fails leaves the table
// as the cursor found it. Either way the table verifies sound and holds exactly what was
// reported.
TEST_P(ExclusiveWorkFaultTest, EveryFailingReadWriteOrFlushLeavesExactlyWhatWasReported) {
    const TFaultCase& c = GetParam().Fault;
    const auto [points, failedSteps] = EveryPoint(c, GetParam().Mode);
    // Most reads are the steps' (the close reads little).
    if (c.Fault == TFault::Read) {
        EXPECT_GT(failedSteps, static_cast<int>(points / 2)) << c.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExclusiveWorkFaultTest,
    testing::Values(
        TWorkFaultCase{kExclusiveWork, {"reads of the data file", TFault::Read, ".dat", ""}},
        TWorkFaultCase{kExclusiveWork,
                       {"reads of the data file, by name", TFault::Read, ".dat", "Nome"}},
        TWorkFaultCase{kExclusiveWork, {"reads of the index file", TFault::Read, ".idx", ""}},
        TWorkFaultCase{kExclusiveWork,
                       {"reads of the index file, by name", TFault::Read, ".idx", "Nome"}},
        TWorkFaultCase{kExclusiveWork, {"reads of the BLOB file", TFault::Read, ".blb", ""}},
        TWorkFaultCase{kExclusiveWork, {"writes", TFault::Write, "", "Nome"}},
        TWorkFaultCase{kExclusiveWork, {"flushes", TFault::Flush, "", ""}}));

// The same work inside a transaction of the table, through an exclusive and a shared cursor,
// committed after the last step: a post that reports a failure (a read of an index page in a
// split, of a BLOB block of the value it replaces or frees, of a record) leaves nothing of
// itself in the transaction, so the commit writes exactly the steps reported done and the
// table verifies sound; a write or a flush that fails fails the commit, which leaves nothing.
// Outside a transaction, a shared cursor's append that failed after it took its slot gives the
// slot back free of the BLOB values it held, and a write put back after its BLOB steps keeps
// the record's memo open, so that posted again it stores the value, not its handle: the table
// verifies sound.
class TransactionWorkFaultTest : public ExclusiveWorkFaultTest {};

TEST_P(TransactionWorkFaultTest, EveryFailingReadInsideATransactionLeavesExactlyWhatWasReported) {
    const TFaultCase& c = GetParam().Fault;
    const int failedSteps = EveryPoint(c, GetParam().Mode).second;
    if (c.Fault == TFault::Read) EXPECT_GT(failedSteps, 0) << c.Name;
}

constexpr TFaultCase kTransactionDataReads{"reads of the data file", TFault::Read, ".dat", ""};
constexpr TFaultCase kTransactionIndexReads{"reads of the index file, by name", TFault::Read,
                                            ".idx", "Nome"};
constexpr TFaultCase kTransactionBlobReads{"reads of the BLOB file", TFault::Read, ".blb", ""};
constexpr TFaultCase kTransactionWrites{"writes", TFault::Write, "", "Nome"};
constexpr TFaultCase kTransactionFlushes{"flushes", TFault::Flush, "", ""};
constexpr TWorkMode kExclusiveTransaction{"exclusive, in a transaction", true, true};
constexpr TWorkMode kSharedTransaction{"shared, in a transaction", false, true};
constexpr TWorkMode kShared{"shared", false, false, true, false};

INSTANTIATE_TEST_SUITE_P(
    Faults, TransactionWorkFaultTest,
    testing::Values(TWorkFaultCase{kExclusiveTransaction, kTransactionDataReads},
                    TWorkFaultCase{kExclusiveTransaction, kTransactionIndexReads},
                    TWorkFaultCase{kExclusiveTransaction, kTransactionBlobReads},
                    TWorkFaultCase{kExclusiveTransaction, kTransactionWrites},
                    TWorkFaultCase{kExclusiveTransaction, kTransactionFlushes},
                    TWorkFaultCase{kSharedTransaction, kTransactionDataReads},
                    TWorkFaultCase{kSharedTransaction, kTransactionIndexReads},
                    TWorkFaultCase{kSharedTransaction, kTransactionBlobReads},
                    TWorkFaultCase{kSharedTransaction, kTransactionWrites},
                    TWorkFaultCase{kSharedTransaction, kTransactionFlushes},
                    TWorkFaultCase{kShared, kTransactionDataReads},
                    TWorkFaultCase{kShared, kTransactionIndexReads},
                    TWorkFaultCase{kShared, kTransactionBlobReads}));

}  // namespace
}  // namespace engine::cursor::cursortest
