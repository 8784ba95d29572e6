// Processes that change one table at once: each statement waits for the other process's
// statement (its transaction), never for the lock retries, and none fails for a lock the other
// holds only for one statement. Every child's lock retries are cut to a bound that a loaded
// machine meets for the other's statement and that a deadlock reaches: a wait of one statement
// on another that never ends shows as a lock error, not as a test that hangs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/sql/SqlFixture.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/LockFile.h"
#include "tests/support/ChildProcess.h"

namespace engine::sql::sqltest {
namespace {

// Table lock retries of 3 ms each: about 30 s, far above another process's one-row statement
// even on a loaded machine, far below the engine's own 100 s.
constexpr std::uint16_t kBoundedLockTries = 10000;
constexpr int kRows = 200;

void BoundLockWaits(engine::storage::TDataEngine& engine) {
    engine.TableReadLockRetryCount = kBoundedLockTries;
    engine.TableWriteLockRetryCount = kBoundedLockTries;
    engine.TableTransLockRetryCount = kBoundedLockTries;
}

std::int32_t RunStatement(engine::storage::TDataDirectory& database, const std::string& sql) {
    TQueryStatement handle(&database);
    handle.Prepare(sql);
    handle.Execute();
    return handle.RowsAffected();
}

// What a writer process reports through its pipe.
struct TWriterReport {
    std::int32_t Statements = 0;
    std::int32_t RowsAffected = 0;
    std::int32_t Errors = 0;
    std::int32_t FirstError = 0;
};

class ConcurrentWritersTest : public SqlFixtureTest {
  public:
    ConcurrentWritersTest() {
        BoundLockWaits(engine);
        Run("CREATE TABLE c (id INTEGER, n INTEGER, PRIMARY KEY (id))");
        for (int id = 1; id <= kRows; ++id) {
            Run("INSERT INTO c (id, n) VALUES (" + std::to_string(id) + ", 0)");
        }
        directory->ReleaseUnusedTables();
    }

    // The one value a statement's result holds, "?" when it holds another number of rows.
    std::string Value(const std::string& sql) {
        TQueryStatement handle(directory);
        handle.Prepare(sql);
        const TRows rows = ReadRows(*handle.Execute().ResultCursor, 1);
        return rows.size() == 1 ? rows.front() : "?";
    }
    std::string SumOfN() { return Value("SELECT SUM(n) FROM c"); }
    std::string N(int id) { return Value("SELECT n FROM c WHERE id = " + std::to_string(id)); }
};

// A child with its own engine and session on the test's folder; the answer of body, 2 for an
// engine error, 3 for anything else.
int InChild(const std::string& path, bool keepTablesOpen,
            const std::function<int(engine::storage::TDataDirectory&)>& body) {
    try {
        engine::storage::TDataEngine own;
        BoundLockWaits(own);
        own.BuildLocaleList();
        engine::storage::TDataSession other(&own);
        engine::storage::TDataDirectory* database =
            other.OpenDataDirectory("Outro", path, {.KeepTablesOpen = keepTablesOpen});
        const int answer = body(*database);
        other.FreeDirectories();
        return answer;
    } catch (const engine::storage::EKESTRAEngineError&) {
        return 2;
    } catch (...) {
        return 3;
    }
}

// Each of the processes runs its statements, one-row UPDATEs of rows drawn from a seed of its
// own, every statement prepared from its text as a script gives it; odd ones keep their tables
// open between statements (as the desk does). Each goes on after a failed statement.
std::vector<TWriterReport> RunWriters(const std::string& path, int processes, int statements,
                                      bool flush) {
    std::vector<int> pipes;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
    for (int p = 0; p < processes; ++p) {
        int ends[2];
        if (pipe(ends) != 0) return {};
        children.push_back(std::make_unique<testsupport::ChildProcess>([&, p, ends] {
            close(ends[0]);
            TWriterReport report;
            const int answer = InChild(path, p % 2 == 1, [&](engine::storage::TDataDirectory& db) {
                std::uint32_t seed = 7919u * static_cast<std::uint32_t>(p + 1);
                for (int s = 0; s < statements; ++s) {
                    seed = seed * 1103515245u + 12345u;
                    const int id = static_cast<int>((seed >> 8) % kRows) + 1;
                    const std::string sql = "UPDATE c SET n = n + 1 WHERE id = " +
                                            std::to_string(id) + (flush ? " COMMIT FLUSH" : "");
                    ++report.Statements;
                    try {
                        report.RowsAffected += RunStatement(db, sql);
                    } catch (const engine::storage::EKESTRAEngineError& error) {
                        if (report.Errors++ == 0) {
                            report.FirstError = static_cast<std::int32_t>(error.ErrorCode());
                        }
                    }
                }
                return 0;
            });
            const bool sent = write(ends[1], &report, sizeof report) == sizeof report;
            close(ends[1]);
            return sent ? answer : 4;
        }));
        close(ends[1]);
        pipes.push_back(ends[0]);
    }
    std::vector<TWriterReport> reports(static_cast<std::size_t>(processes));
    for (int p = 0; p < processes; ++p) {
        TWriterReport& report = reports[static_cast<std::size_t>(p)];
        if (read(pipes[static_cast<std::size_t>(p)], &report, sizeof report) != sizeof report) {
            report.Errors = -1;
        }
        close(pipes[static_cast<std::size_t>(p)]);
        EXPECT_EQ(children[static_cast<std::size_t>(p)]->Wait(), 0) << "writer " << p;
    }
    return reports;
}

TEST_F(ConcurrentWritersTest, OneRowUpdatesOfSeveralProcessesWaitForEachOtherAndAllCount) {
    struct TCase {
        int Processes;
        int Statements;  // each
        bool Flush;
    };
    const TCase cases[] = {
        {2, 200, false},
        {2, 100, true},
        {3, 150, false},
        {3, 60, true},
    };
    std::int64_t expected = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Processes) + " processes" +
                     (c.Flush ? ", COMMIT FLUSH" : ""));
        const std::vector<TWriterReport> reports =
            RunWriters(folder.Path(), c.Processes, c.Statements, c.Flush);
        ASSERT_EQ(reports.size(), static_cast<std::size_t>(c.Processes));
        for (const TWriterReport& report : reports) {
            EXPECT_EQ(report.Errors, 0) << "first error " << report.FirstError;
            EXPECT_EQ(report.Statements, c.Statements);
            EXPECT_EQ(report.RowsAffected, report.Statements - report.Errors);
            expected += report.RowsAffected;
        }
        EXPECT_EQ(SumOfN(), std::to_string(expected));
    }
}

// Whether another open file description holds a lock on the table's region of the lock file
// (this process's transaction holds none there), looked at until one shows or about 1 s passes.
bool OtherHoldsTableRegion(const std::string& lockFile, const engine::storage::TLockMap& map,
                           std::int32_t slot) {
    const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    for (int look = 0; look < 100 && !held; ++look) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = engine::storage::TableRegionStart(map, slot);
        probe.l_len = map.TableWriteRegionSize;
        held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        if (!held) usleep(10000);
    }
    close(fd);
    return held;
}

// The lock order, step by step: this process holds the table's transaction byte (a statement
// inside its transaction) and commits while another process's statement waits for that byte.
// The other process holds the table's read lock meanwhile (a page read before its transaction
// began keeps one on a miss; here taken before a database transaction), or holds none (a
// statement prepared before this process's change and run after it). The waiting statement
// gives any read lock up, so the commit's write lock is granted and the other statement goes
// on after it; before, each waited for the other until its retries ran out.
TEST_F(ConcurrentWritersTest, AStatementWaitingForTheTransactionHoldsNoReadLockThatTheCommitNeeds) {
    struct TCase {
        const char* Name;
        bool HoldReadLock;                    // before the statements
        std::vector<std::string> Statements;  // the other process's
        int Changed;                          // the row they change once
    };
    const TCase cases[] = {
        {"its own transaction", false, {"UPDATE c SET n = n + 1 WHERE id = 7"}, 7},
        {"its own transaction, flushed",
         false,
         {"UPDATE c SET n = n + 1 WHERE id = 9 COMMIT FLUSH"},
         9},
        {"a database transaction",
         true,
         {"START TRANSACTION", "UPDATE c SET n = n + 1 WHERE id = 8", "COMMIT"},
         8},
    };
    engine::storage::TDataTable* table = directory->OpenTable("c", "c", {});
    ASSERT_NE(table->LockSlot(), nullptr);
    const std::int32_t slot = table->LockSlot()->Slot();
    directory->CloseTable(table, {});
    const std::string lockFile = folder.Path() + engine.LockFileName().str();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int warmed[2];
        int go[2];
        ASSERT_EQ(pipe(warmed), 0);
        ASSERT_EQ(pipe(go), 0);
        testsupport::ChildProcess other([&] {
            close(warmed[0]);
            close(go[1]);
            return InChild(folder.Path(), false, [&](engine::storage::TDataDirectory& db) {
                // A statement of its own first: the table known, its caches filled.
                RunStatement(db, "UPDATE c SET n = n WHERE id = 200");
                engine::storage::TDataTable* held =
                    c.HoldReadLock ? db.OpenTable("c", "c", {}) : nullptr;
                if (held != nullptr) held->ReadLock();
                // Prepared now, run after this process's change: their run reads the table anew.
                std::vector<std::unique_ptr<TQueryStatement>> handles;
                for (const std::string& sql : c.Statements) {
                    handles.push_back(std::make_unique<TQueryStatement>(&db));
                    handles.back()->Prepare(sql);
                }
                char signal = 1;
                if (write(warmed[1], &signal, 1) != 1 || read(go[0], &signal, 1) != 1) return 4;
                for (const auto& handle : handles) handle->Execute();
                if (held != nullptr) {
                    held->ReadUnlock();
                    db.CloseTable(held, {});
                }
                return 0;
            });
        });
        close(warmed[1]);
        close(go[0]);
        char signal = 0;
        ASSERT_EQ(read(warmed[0], &signal, 1), 1);
        close(warmed[0]);
        // A change the other process has not seen: its next statement reads the table anew.
        if (!c.HoldReadLock) ASSERT_EQ(Run("UPDATE c SET n = 0 WHERE id = 2"), 1);
        directory->StartTransaction({"c"});
        ASSERT_EQ(Run("UPDATE c SET n = n + 1 WHERE id = 1"), 1);
        ASSERT_EQ(write(go[1], &signal, 1), 1);
        close(go[1]);
        // The other statement at its wait (before, it held the region's read byte there; now it
        // holds nothing, and the look only gives it time to get there).
        OtherHoldsTableRegion(lockFile, engine.LockMap(), slot);
        const TRaised commit = Raised([&] { directory->CommitTransaction(false, true); });
        EXPECT_EQ(commit.Code, 0) << commit.Message;
        if (commit.Code != 0) directory->RollbackTransaction();
        EXPECT_EQ(other.Wait(), 0);
        EXPECT_EQ(N(1), commit.Code == 0 ? "1" : "0");
        EXPECT_EQ(N(c.Changed), "1");
        Run("UPDATE c SET n = 0");
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
