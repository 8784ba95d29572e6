// The database directory and the session's databases: shared folders with reference counts,
// "Memory", names, temporary table names, refused names, the read-only database, opening and
// closing tables, and restricted and whole-database transactions with their locks.
//
// The table object's own behaviour (its files, caches and record locks) is tested with it; here
// a small stand-in records what the directory asks of it and takes the lock slot the way the
// table object does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "tests/engine/storage/LockTestTools.h"

namespace engine::storage {
namespace {

using locktest::ChildProcess;
using locktest::LockFileBytes;
using locktest::TempFolder;
using storagetest::ErrorCodeOf;

std::vector<std::string> g_log;

// Stands in for the table object: counts users, takes the lock slot of a shared table, keeps
// its transaction flag, and writes its data file on create. A table whose name starts with
// "Fail" fails to start a transaction.
class TFakeTable : public TDataTable {
  public:
    explicit TFakeTable(TDataDirectory& directory) : TDataTable(&directory) {}

    void OpenTableFiles(bool doNotCount, bool /*verify*/) override {
        if (!doNotCount) SetOpenCount(static_cast<std::uint16_t>(OpenCount() + 1));
        if (filesOpen_) return;
        filesOpen_ = true;
        if (!Exclusive() && !ReadOnly()) {
            SetLockSlot(&Directory()->Locks()->RegisterTableInLockFile(TableName().view()));
        }
    }
    void CloseTableFiles(bool /*forced*/, bool doNotCount) override {
        if (!filesOpen_) return;
        if (!doNotCount && OpenCount() > 0)
            SetOpenCount(static_cast<std::uint16_t>(OpenCount() - 1));
        if (InTransaction() || OpenCount() > 0 ||
            (!doNotCount && Directory()->KeepTablesOpen() && !Exclusive())) {
            return;
        }
        filesOpen_ = false;
        g_log.push_back("close " + TableName().str());
    }
    void CreateTableFiles(const TTableDefinition& /*definition*/, bool /*stayOpen*/) override {
        SetOpenCount(static_cast<std::uint16_t>(OpenCount() + 1));
        filesOpen_ = true;
        g_log.push_back("create " + TableName().str());
    }
    void DeleteTableFiles() override {
        g_log.push_back("delete " + TableName().str() + (filesOpen_ ? " (open)" : ""));
    }
    void RenameTableFiles(TDataDirectory& /*target*/, std::string_view newName,
                          bool /*toBackup*/) override {
        g_log.push_back("rename " + TableName().str() + " " + std::string(newName));
    }
    void StartTransaction() override {
        if (ReadOnly() || InTransaction()) return;
        if (TableName().view().substr(0, 4) == "Fail") {
            g_log.push_back("fail " + TableName().str());
            throw std::runtime_error("start failed");
        }
        if (LockSlot() != nullptr) {
            if (Directory()->Restricted()) {
                LockSlot()->TransLock();
            } else {
                LockSlot()->SetTransLocked(true);
            }
        }
        SetInTransaction(true);
        g_log.push_back("start " + TableName().str());
    }
    void Commit(bool /*flushToDisk*/, bool end) override {
        if (!InTransaction()) return;
        const bool databaseWrite = LockSlot() != nullptr && LockSlot()->WriteLocked();
        g_log.push_back("commit " + TableName().str() + (databaseWrite ? " (database write)" : ""));
        if (!end) return;
        SetInTransaction(false);
        if (LockSlot() != nullptr && Directory()->Restricted()) LockSlot()->TransUnlock();
    }
    void Rollback() override {
        if (!InTransaction()) return;
        SetInTransaction(false);
        if (LockSlot() != nullptr && Directory()->Restricted()) LockSlot()->TransUnlock();
        g_log.push_back("rollback " + TableName().str());
    }

    bool FilesOpen() const { return filesOpen_; }

  private:
    bool filesOpen_ = false;
};

class DataDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_log.clear();
        SetDataTableMaker(
            [](TDataDirectory& directory) { return std::make_unique<TFakeTable>(directory); });
    }
    void TearDown() override {
        session.reset();
        SetDataTableMaker(nullptr);
    }
    TDataDirectory* Open(const std::string& path, bool keepTablesOpen = false) {
        return session->OpenDataDirectory("Velantrisk", path, {.KeepTablesOpen = keepTablesOpen});
    }
    TDataTable* OpenTable(TDataDirectory* d, std::string_view name, bool exclusive = false,
                          bool naturalOrder = false) {
        return d->OpenTable(
            name, name,
            {.VerifyHeaders = true, .NaturalOrder = naturalOrder, .Exclusive = exclusive});
    }
    void Close(TDataDirectory* d, TDataTable* table) { d->CloseTable(table, {}); }

    TempFolder folder;
    TDataEngine engine;
    std::unique_ptr<TDataSession> session = std::make_unique<TDataSession>(&engine);
};

TEST_F(DataDirectoryTest, OneFolderIsOneSharedDatabase) {
    const std::string path = folder / "Dados";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    TDataDirectory* first = Open(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Path(), path + "/");
    EXPECT_EQ(first->GetName(), path);
    EXPECT_FALSE(first->ReadOnly());
    EXPECT_TRUE(engine.FileExists(path + "/kestra.lck", false));
    // Other letter case, a trailing separator and blanks: the same database.
    std::string other = folder / "DADOS";
    TDataDirectory* second = Open("  " + other + "\\ ");
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->ReferenceCount(), 2);
    EXPECT_EQ(session->DirectoryCount(), 1u);
    TDataDirectory* elsewhere = Open(folder.Path());
    EXPECT_NE(elsewhere, first);
    EXPECT_EQ(session->DirectoryCount(), 2u);

    session->CloseDataDirectory(first, false);
    EXPECT_EQ(session->DirectoryCount(), 2u);
    EXPECT_EQ(first->ReferenceCount(), 1);
    session->CloseDataDirectory(first, false);
    EXPECT_EQ(session->DirectoryCount(), 1u);
    session->CloseDataDirectory(first, false);  // no longer listed: left alone
    EXPECT_EQ(session->DirectoryCount(), 1u);

    // With the name matched, another name in the same folder is another database.
    TDataDirectory* named = session->OpenDataDirectory("Outro", folder.Path(), {.MatchName = true});
    EXPECT_NE(named, elsewhere);
    EXPECT_EQ(session->OpenDataDirectory("outro ", folder.Path(), {.MatchName = true}), named);
    // A long name is cut to 60 characters.
    TDataDirectory* longName = session->OpenDataDirectory(std::string(80, 'n'), path, {});
    EXPECT_EQ(longName->Name().size(), 60u);
}

TEST_F(DataDirectoryTest, TheMemoryDatabase) {
    TDataDirectory* memory = session->OpenDataDirectory("memory", "", {});
    EXPECT_TRUE(memory->IsMemoryDatabase());
    EXPECT_EQ(memory->Path(), "");
    EXPECT_EQ(memory->GetName(), "");
    EXPECT_FALSE(memory->ReadOnly());
    EXPECT_TRUE(engine.FileExists("kestra.lck", true));
    EXPECT_FALSE(engine.FileExists("kestra.lck", false));
    EXPECT_EQ(session->OpenDataDirectory("Memory", " ", {}), memory);
    TBaseFile* file = nullptr;
    ASSERT_GT(CreateEngineFile(engine, "Agencias.dat", {.InMemory = true}, &file), 0);
    CloseEngineFile(engine, file, true, 1);
    EXPECT_TRUE(memory->TableExists("AGENCIAS", false, false));
    std::vector<std::string> names;
    memory->GetTableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Agencias"});
    // An empty path for a folder database is the current folder (here the test's own folder).
    const std::string saved = CurrentDirectoryPath();
    ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
    TDataDirectory* current = session->OpenDataDirectory("Velantrisk", " ", {});
    EXPECT_EQ(current->Path(), CurrentDirectoryPath() + "/");
    EXPECT_EQ(folder.Read("kestra.lck"), LockFileBytes(1, {}));
    session->CloseDataDirectory(current, false);
    ASSERT_EQ(::chdir(saved.c_str()), 0);
}

// A database opened again under its own name and path is the one a search of the session's
// list finds: itself when it comes first, the first database of its folder otherwise.
TEST_F(DataDirectoryTest, ADatabaseOpenedAgainIsTheOneTheSearchFinds) {
    const std::string path = folder / "Dados";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    TDataDirectory* dados = Open(path);
    TDataDirectory* memory = session->OpenDataDirectory("memory", "", {});
    TDataDirectory* outro = session->OpenDataDirectory("Outro", path, {.MatchName = true});
    ASSERT_NE(outro, dados);
    const struct {
        TDataDirectory* database;
        TDataDirectory* found;
    } cases[] = {{dados, dados}, {memory, memory}, {outro, dados}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database->Name().str());
        const int references = c.found->ReferenceCount();
        TDataDirectory* again = session->OpenDataDirectoryAgain(*c.database);
        EXPECT_EQ(again, c.found);
        EXPECT_EQ(again, session->OpenDataDirectory(c.database->Name().view(),
                                                    c.database->Path().view(), {}));
        EXPECT_EQ(c.found->ReferenceCount(), references + 2);
        session->CloseDataDirectory(again, false);
        session->CloseDataDirectory(again, false);
        EXPECT_EQ(c.found->ReferenceCount(), references);
    }
    EXPECT_EQ(session->DirectoryCount(), 3u);
}

TEST_F(DataDirectoryTest, TableNamesExistenceAndTemporaryNames) {
    // Any file with a written header counts (what it holds is the open's to judge).
    folder.Write("Agencias.dat", std::string(512, 'x'));
    TDataDirectory* d = Open(folder.Path());
    struct Case {
        const char* name;
        bool openOnly;
        bool expected;
    };
    const Case cases[] = {
        {"Agencias", false, true}, {"AGENCIAS.DAT", false, true}, {" agencias ", false, true},
        {"Agencias", true, false}, {"Faixas", false, false},      {"../Agencias", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d->TableExists(c.name, c.openOnly, false), c.expected) << c.name;
    }
    TDataTable* table = OpenTable(d, "Faixas");
    EXPECT_TRUE(d->TableExists("faixas.dat", true, false));
    Close(d, table);

    const std::string digits = TDataEngine::TempNameDigits();
    EXPECT_EQ(d->GetTempTableName(), digits + "0.dat");
    folder.Write(digits + "0.dat", "x");
    EXPECT_EQ(d->GetTempTableName(), digits + "1.dat");
    table = OpenTable(d, digits + "1");
    EXPECT_EQ(d->GetTempTableName(), digits + "2.dat");
    Close(d, table);
}

// A search for a temporary name goes on from where the last one ended instead of stepping again
// over every name it found taken (with a thousand results open each new name would cost a
// thousand look-ups): a name that another process frees below it is taken again only when the
// counter comes round, one freed through the directory at once.
TEST_F(DataDirectoryTest, ATemporaryNameSearchGoesOnFromWhereTheLastEnded) {
    TDataDirectory* d = Open(folder.Path());
    const std::string digits = TDataEngine::TempNameDigits();
    for (const char* counter : {"0", "1", "2"}) folder.Write(digits + counter + ".dat", "x");
    EXPECT_EQ(d->GetTempTableName(), digits + "3.dat");
    ASSERT_EQ(::unlink(folder.File(digits + "1.dat").c_str()), 0);
    EXPECT_EQ(d->GetTempTableName(), digits + "3.dat");
    ASSERT_EQ(::unlink(folder.File(digits + "2.dat").c_str()), 0);
    d->DeleteTable(digits + "2");
    EXPECT_EQ(d->GetTempTableName(), digits + "2.dat");
}

TEST(DataDirectoryNames, SafeTableNamesHoldNoSeparatorAndNoDoubleDot) {
    const struct {
        const char* name;
        bool safe;
    } cases[] = {{"Agencias", true},
                 {" Agencias ", true},
                 {"a.b", true},
                 {".x", true},
                 {"x.", true},
                 {"a.b.c", true},
                 {". .", true},
                 {"", false},
                 {"  ", false},
                 {"..", false},
                 {"a..b", false},
                 {"x..", false},
                 {"sub/Agencias", false},
                 {"sub\\x", false},
                 {"/etc", false},
                 {"x/", false}};
    for (const auto& c : cases) EXPECT_EQ(IsSafeTableName(c.name), c.safe) << c.name;
}

TEST_F(DataDirectoryTest, NamesOutsideTheFolderAreRefused) {
    TDataDirectory* d = Open(folder.Path());
    const char* names[] = {"",   "   ",  "../Agencias", "sub/Agencias", "sub\\Agencias",
                           "..", "a..b", "/etc/passwd"};
    for (const char* name : names) {
        EXPECT_EQ(ErrorCodeOf([&] { OpenTable(d, name); }), KESTRA_OSEACCES) << name;
        EXPECT_EQ(ErrorCodeOf([&] { d->DeleteTable(name); }), KESTRA_OSEACCES) << name;
        EXPECT_EQ(ErrorCodeOf([&] { d->RenameTable(name, nullptr, "Novo"); }), KESTRA_OSEACCES)
            << name;
        EXPECT_EQ(ErrorCodeOf([&] { d->RenameTable("Novo", nullptr, name); }), KESTRA_OSEACCES)
            << name;
        EXPECT_EQ(ErrorCodeOf([&] { d->StartTransaction({name}); }), KESTRA_OSEACCES) << name;
        EXPECT_FALSE(d->TransactionActive()) << name;
    }
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(d->TableCount(), 0u);
}

TEST_F(DataDirectoryTest, AReadOnlyLockFileMakesTheDatabaseReadOnly) {
    folder.Write("Agencias.dat", "x");
    const std::string bytes = LockFileBytes(3, {"Agencias"});
    folder.Write("kestra.lck", bytes);
    ASSERT_EQ(::chmod((folder / "kestra.lck").c_str(), 0444), 0);
    TDataDirectory* d = Open(folder.Path());
    EXPECT_TRUE(d->ReadOnly());
    EXPECT_TRUE(d->Locks()->LockingOff());
    // Reading works: the table opens read-only.
    TDataTable* table = OpenTable(d, "Agencias");
    EXPECT_TRUE(table->ReadOnly());
    // Every change is refused.
    EXPECT_EQ(ErrorCodeOf([&] { d->DeleteTable("Agencias"); }), KESTRA_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { d->RenameTable("Agencias", nullptr, "Novo"); }), KESTRA_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] {
                  d->CreateTable("Novo", *reinterpret_cast<const TTableDefinition*>(&bytes), false);
              }),
              KESTRA_OSEACCES);
    d->StartTransaction({"Agencias"});
    EXPECT_FALSE(d->TransactionActive());
    Close(d, table);
    EXPECT_EQ(folder.Read("kestra.lck"), bytes);
}

TEST_F(DataDirectoryTest, OpeningAndClosingTables) {
    TDataDirectory* d = Open(folder.Path());
    TDataTable* agencias = OpenTable(d, "Agencias");
    EXPECT_EQ(OpenTable(d, "AGENCIAS.dat"), agencias);
    EXPECT_EQ(agencias->OpenCount(), 2);
    EXPECT_EQ(agencias->UseCount(), 2);
    ASSERT_NE(agencias->LockSlot(), nullptr);
    EXPECT_EQ(agencias->LockSlot()->Slot(), 1);
    // Exclusive use conflicts with the users the table has.
    EXPECT_EQ(ErrorCodeOf([&] { OpenTable(d, "Agencias", true); }), KESTRA_OSEACCES);
    TDataTable* faixas = OpenTable(d, "Faixas", true);
    EXPECT_EQ(ErrorCodeOf([&] { OpenTable(d, "faixas"); }), KESTRA_OSEACCES);
    EXPECT_EQ(faixas->LockSlot(), nullptr);
    // Sorted by name.
    ASSERT_EQ(d->TableCount(), 2u);
    EXPECT_EQ(d->Table(0), agencias);
    EXPECT_EQ(d->Table(1), faixas);
    // Tables with users cannot be deleted or renamed.
    EXPECT_EQ(ErrorCodeOf([&] { d->DeleteTable("Agencias"); }), KESTRA_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { d->RenameTable("Faixas", nullptr, "Zeta"); }), KESTRA_OSEACCES);

    Close(d, agencias);
    EXPECT_EQ(d->TableCount(), 2u);
    Close(d, agencias);
    Close(d, faixas);
    EXPECT_EQ(d->TableCount(), 0u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"close Agencias", "close Faixas"}));
    TFakeTable stray(*d);  // a table object this directory does not hold
    stray.SetTableName("Stray");
    EXPECT_EQ(ErrorCodeOf([&] { Close(d, &stray); }), KESTRA_OSENOENT);
    // A table that is not open is renamed and deleted through a passing object.
    d->RenameTable("Faixas", nullptr, "Zeta");
    d->DeleteTable("Zeta");
    EXPECT_EQ(g_log.back(), "delete Zeta");
    EXPECT_EQ(d->TableCount(), 0u);
}

TEST_F(DataDirectoryTest, KeptOpenTablesCloseBeforeADeleteOrRename) {
    TDataDirectory* d = Open(folder.Path(), true);
    TDataTable* table = OpenTable(d, "Agencias");
    Close(d, table);
    ASSERT_EQ(d->TableCount(), 1u);
    EXPECT_TRUE(static_cast<TFakeTable*>(table)->FilesOpen());
    EXPECT_EQ(table->UseCount(), 0);
    d->RenameTable("Agencias", nullptr, "Bravo");
    EXPECT_EQ(g_log, (std::vector<std::string>{"close Agencias", "rename Agencias Bravo"}));
    EXPECT_TRUE(d->KeepTablesOpen());
    ASSERT_EQ(d->TableCount(), 1u);
    EXPECT_EQ(d->Table(0)->TableName(), "Bravo");
    table = OpenTable(d, "bravo");
    Close(d, table);
    g_log.clear();
    d->DeleteTable("Bravo");
    EXPECT_EQ(g_log, (std::vector<std::string>{"close Bravo", "delete Bravo"}));
    EXPECT_EQ(d->TableCount(), 0u);
}

TEST_F(DataDirectoryTest, RestrictedTransactionsEnrolEachTableOnceInSlotOrder) {
    // Slots: Zeta 1, Alfa 2, Meio 3.
    folder.Write("kestra.lck", LockFileBytes(1, {"Zeta", "Alfa", "Meio"}));
    TDataDirectory* d = Open(folder.Path());
    TDataTable* alfa = OpenTable(d, "Alfa");
    TDataTable* zeta = OpenTable(d, "Zeta");
    TDataTable* exclusive = OpenTable(d, "Solo", true);
    d->StartTransaction({"Meio", "alfa", "ALFA.DAT", "Zeta", "Solo"});
    EXPECT_TRUE(d->TransactionActive());
    EXPECT_TRUE(d->Restricted());
    // Meio was opened without a user; the exclusive table (no slot) starts first.
    EXPECT_EQ(g_log,
              (std::vector<std::string>{"start Solo", "start Zeta", "start Alfa", "start Meio"}));
    ASSERT_EQ(d->TransactionTables().size(), 4u);
    EXPECT_EQ(d->TableCount(), 4u);
    TDataTable* meio = d->TransactionTables()[3];
    EXPECT_EQ(meio->OpenCount(), 0);
    for (TDataTable* table : {alfa, zeta, meio}) EXPECT_TRUE(table->LockSlot()->TransLocked());
    // A second database user (its own lock file handle) sees the transaction bytes held.
    TDataEngine other;
    other.TableTransLockRetryCount = 0;
    TDataDirectoryLocks peer(nullptr, other, folder.Path(), "peer", false);
    peer.OpenDirectoryLockFile();
    EXPECT_EQ(ErrorCodeOf([&] { peer.SlotAt(2).TransLock(); }), KESTRA_TRANSLOCK);

    g_log.clear();
    d->CommitTransaction(true, false);  // an intermediate commit keeps everything
    EXPECT_EQ(g_log, (std::vector<std::string>{"commit Meio", "commit Alfa", "commit Zeta",
                                               "commit Solo"}));
    EXPECT_TRUE(d->TransactionActive());
    EXPECT_TRUE(alfa->LockSlot()->TransLocked());

    g_log.clear();
    d->CommitTransaction(true, true);
    EXPECT_FALSE(d->TransactionActive());
    EXPECT_EQ(g_log, (std::vector<std::string>{"commit Meio", "commit Alfa", "commit Zeta",
                                               "commit Solo", "close Meio"}));
    EXPECT_EQ(d->TableCount(), 3u);
    EXPECT_FALSE(alfa->LockSlot()->TransLocked());
    EXPECT_TRUE(peer.SlotAt(2).TransLock());
    peer.SlotAt(2).TransUnlock();
    for (TDataTable* table : {alfa, zeta, exclusive}) Close(d, table);
}

TEST_F(DataDirectoryTest, AFailingStartLeavesNothingHeld) {
    TDataDirectory* d = Open(folder.Path());
    TDataTable* alfa = OpenTable(d, "Alfa");
    TDataTable* fail = OpenTable(d, "Fail");
    EXPECT_THROW(d->StartTransaction({"Alfa", "Fail", "Zulu"}), std::runtime_error);
    EXPECT_FALSE(d->TransactionActive());
    EXPECT_TRUE(d->TransactionTables().empty());
    EXPECT_FALSE(alfa->InTransaction());
    EXPECT_FALSE(alfa->LockSlot()->TransLocked());
    EXPECT_EQ(d->TableCount(), 2u);  // Zulu, opened for the transaction only, is gone again

    EXPECT_THROW(d->StartTransaction({}), std::runtime_error);
    EXPECT_FALSE(d->TransactionActive());
    EXPECT_FALSE(alfa->InTransaction());
    TDataEngine other;
    other.TableTransLockRetryCount = 0;
    TDataDirectoryLocks peer(nullptr, other, folder.Path(), "peer", false);
    peer.OpenDirectoryLockFile();
    peer.DirectoryTransLock();  // the database transaction lock was given back
    // ... and while the peer holds it, a whole-database transaction cannot start.
    Close(d, fail);
    d->Locks()->Engine().TableTransLockRetryCount = 0;
    EXPECT_EQ(ErrorCodeOf([&] { d->StartTransaction({}); }), KESTRA_TRANSLOCK);
    EXPECT_FALSE(d->TransactionActive());
    EXPECT_FALSE(alfa->InTransaction());
    peer.DirectoryTransUnlock();
    Close(d, alfa);
}

TEST_F(DataDirectoryTest, WholeDatabaseTransactions) {
    TDataDirectory* d = Open(folder.Path());
    TDataTable* alfa = OpenTable(d, "Alfa");
    TDataTable* beta = OpenTable(d, "Beta");
    d->StartTransaction({});
    EXPECT_TRUE(d->TransactionActive());
    EXPECT_FALSE(d->Restricted());
    EXPECT_TRUE(alfa->InTransaction() && beta->InTransaction());
    // Tables opened later join, unless the cursor reads in natural order.
    TDataTable* gama = OpenTable(d, "Gama");
    TDataTable* delta = OpenTable(d, "Delta", false, true);
    EXPECT_TRUE(gama->InTransaction());
    EXPECT_FALSE(delta->InTransaction());
    TDataEngine other;
    other.TableTransLockRetryCount = 0;
    TDataDirectoryLocks peer(nullptr, other, folder.Path(), "peer", false);
    peer.OpenDirectoryLockFile();
    EXPECT_EQ(ErrorCodeOf([&] { peer.SlotAt(1).TransLock(); }), KESTRA_TRANSLOCK);

    g_log.clear();
    d->CommitTransaction(false, true);
    // Last first, under the database write lock, which is released afterwards.
    EXPECT_EQ(g_log, (std::vector<std::string>{"commit Gama (database write)",
                                               "commit Beta (database write)",
                                               "commit Alfa (database write)"}));
    EXPECT_FALSE(d->TransactionActive());
    EXPECT_FALSE(alfa->LockSlot()->WriteLocked());
    EXPECT_FALSE(alfa->LockSlot()->TransLocked());
    EXPECT_TRUE(peer.SlotAt(1).TransLock());
    peer.SlotAt(1).TransUnlock();

    d->StartTransaction({});
    g_log.clear();
    d->RollbackTransaction();
    EXPECT_EQ(g_log, (std::vector<std::string>{"rollback Gama", "rollback Delta", "rollback Beta",
                                               "rollback Alfa"}));
    EXPECT_FALSE(d->TransactionActive());
    for (TDataTable* table : {alfa, beta, gama}) Close(d, table);
    d->CloseTable(delta, {.NaturalOrder = true});
    // Freeing the database rolls back a transaction still open.
    TDataTable* last = OpenTable(d, "Alfa");
    d->StartTransaction({"Alfa"});
    (void)last;
    g_log.clear();
    session->CloseDataDirectory(d, false);
    EXPECT_EQ(g_log.front(), "rollback Alfa");
}

// Two processes run restricted transactions over the tables with slots 3 and 5, listing them in
// opposite orders: both lock slot 3 first, so neither waits for the other for ever. Each waits
// for the other's transaction as long as a busy machine may keep it (30,000 retries of 1 ms):
// only a deadlock uses the retries up, failing the transaction and the child with it.
TEST_F(DataDirectoryTest, TwoProcessesLockTransactionTablesInTheSameOrder) {
    folder.Write("kestra.lck", LockFileBytes(1, {"Um", "Dois", "Alfa", "Quatro", "Beta"}));
    auto side = [&](int which) {
        int failures = 0;
        try {
            TDataEngine own;
            own.TableTransLockRetryCount = 30000;
            own.TableTransLockWaitTime = 1;
            TDataSession ownSession(&own);
            TDataDirectory* d = ownSession.OpenDataDirectory("Velantrisk", folder.Path(), {});
            TDataTable* alfa = d->OpenTable("Alfa", "Alfa", {.VerifyHeaders = true});
            TDataTable* beta = d->OpenTable("Beta", "Beta", {.VerifyHeaders = true});
            const std::vector<std::string> list = which == 0
                                                      ? std::vector<std::string>{"Alfa", "Beta"}
                                                      : std::vector<std::string>{"Beta", "Alfa"};
            for (int round = 0; round < 100; ++round) {
                g_log.clear();
                d->StartTransaction(list);
                if (g_log != std::vector<std::string>{"start Alfa", "start Beta"}) ++failures;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                d->CommitTransaction(false, true);
            }
            d->CloseTable(alfa, {});
            d->CloseTable(beta, {});
        } catch (...) {
            ++failures;
        }
        return failures == 0 ? 0 : 1;
    };
    ChildProcess first([&] { return side(0); });
    ChildProcess second([&] { return side(1); });
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
}

}  // namespace
}  // namespace engine::storage
