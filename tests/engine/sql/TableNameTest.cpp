// A table's name and the files under it: two processes creating one table at once, a CREATE
// TABLE killed at each of its write and name steps in a folder as deep as a name allows, a data
// file without its header, and index and BLOB files left without their data file. Whatever the
// files hold, the name stays usable and no statement takes or empties another process's files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/FileLayer.h"
#include "engine/storage/OsServices.h"
#include "tests/engine/sql/SqlFixture.h"
#include "tests/support/ChildProcess.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::KESTRA_OSENOENT;
using engine::storage::KESTRA_TABLEEXISTS;
using engine::storage::TDataDirectory;

constexpr const char* kCreate = "CREATE TABLE Contas (Cod INTEGER, Obs MEMO, PRIMARY KEY (Cod))";

std::int32_t RunIn(TDataDirectory& directory, std::string_view sql) {
    TQueryStatement handle(&directory);
    handle.Prepare(sql);
    handle.Execute();
    return handle.RowsAffected();
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

class TableNameTest : public SqlFixtureTest {
  public:
    // The table opens, verifies clean and holds these rows ("Cod|Obs").
    void ExpectWhole(std::string_view table, const TRows& rows) {
        SCOPED_TRACE(std::string(table));
        auto cursor = engine::cursor::TTableCursor::Create(directory);
        cursor->SetTableName(table);
        cursor->Modes().Exclusive = true;
        EXPECT_TRUE(cursor->RepairTable({.VerifyOnly = true}));
        EXPECT_EQ(Ours("SELECT Cod, CAST(Obs AS VARCHAR(40)) FROM " + std::string(table)), rows);
    }
};

// One process finds the name free and is held before its first file step; meanwhile another
// makes the table, stores two rows with memos and closes. The held one then fails as "already
// exists", and the other's table is whole: every row and memo it was told it stored. Then two
// processes create one table freely and each stores a row, a few rounds: each ends with one
// table, whole, holding every row a process was told it stored.
TEST_F(TableNameTest, TwoProcessesCreatingOneTableEndWithOneWholeTable) {
    int other = -1;
    engine::storage::SetNameStepObserver([&](std::string_view, std::string_view) {
        if (other != -1) return;
        other = InOtherProcess(folder.Path(), [](TDataDirectory& there) {
            engine::storage::SetNameStepObserver(nullptr);  // the hold is the test process's
            RunIn(there, kCreate);
            RunIn(there, "INSERT INTO Contas VALUES (1, 'Primeira nota')");
            RunIn(there, "INSERT INTO Contas VALUES (2, 'Segunda nota')");
        });
    });
    const TRaised raised = Raised([&] { Run(kCreate); });
    engine::storage::SetNameStepObserver(nullptr);
    ASSERT_EQ(other, 0);
    EXPECT_EQ(raised.Code, KESTRA_TABLEEXISTS);
    ExpectWhole("Contas", {"1|Primeira nota", "2|Segunda nota"});
    EXPECT_EQ(FilesIn(folder.Path()),
              (std::vector<std::string>{"Contas.blb", "Contas.dat", "Contas.idx", "kestra.lck"}));

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::string table = "Contas" + std::to_string(round);
        const std::string go = folder.File("go" + std::to_string(round));
        std::vector<pid_t> children;
        for (int cod = 1; cod <= 2; ++cod) {
            children.push_back(StartInOtherProcess(folder.Path(), [&, cod](TDataDirectory& there) {
                while (!std::filesystem::exists(go)) ::usleep(200);
                try {
                    RunIn(there, "CREATE TABLE " + table +
                                     " (Cod INTEGER, Obs MEMO, PRIMARY KEY (Cod))");
                } catch (const engine::storage::EKESTRAEngineError&) {
                    // The other one's create: its table takes the row.
                }
                // A table still being made by the other is in use for a moment.
                for (int attempt = 0;; ++attempt) {
                    try {
                        RunIn(there, "INSERT INTO " + table + " VALUES (" + std::to_string(cod) +
                                         ", 'Nota " + std::to_string(cod) + "')");
                        return;
                    } catch (const engine::storage::EKESTRAEngineError&) {
                        if (attempt == 60000) throw;
                        ::usleep(500);
                    }
                }
            }));
        }
        WriteFile(go, "");
        TRows stored;
        for (int cod = 1; cod <= 2; ++cod) {
            if (ExitOfOtherProcess(children[cod - 1]) == 0) {
                stored.push_back(std::to_string(cod) + "|Nota " + std::to_string(cod));
            }
        }
        EXPECT_EQ(stored.size(), 2u);
        ExpectWhole(table, stored);
    }
}

// A data file that is shorter than its header, or whose header is all zeros, is no table:
// statements say the table does not exist, DROP TABLE IF EXISTS takes the file away, and CREATE
// TABLE makes the table.
TEST_F(TableNameTest, ADataFileWithoutItsHeaderIsNoTable) {
    const std::string contents[] = {"", std::string(100, 'x'), std::string(512, '\0')};
    for (const std::string& bytes : contents) {
        SCOPED_TRACE(bytes.size());
        WriteFile(folder.File("Contas.dat"), bytes);
        for (const char* sql : {"SELECT * FROM Contas", "VERIFY TABLE Contas", "REPAIR TABLE Contas"}) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(Raised([&] { Run(sql); }).Code, KESTRA_OSENOENT);
        }
        Run("DROP TABLE IF EXISTS Contas");
        EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"kestra.lck"}));

        WriteFile(folder.File("Contas.dat"), bytes);
        Run(kCreate);
        Run("INSERT INTO Contas VALUES (7, 'Sete')");
        ExpectWhole("Contas", {"7|Sete"});
        Run("DROP TABLE Contas");
    }
}

// Index and BLOB files left without their data file (a create or a drop cut off between its
// steps) block no name: another table is renamed onto it, and a create takes it; DROP TABLE IF
// EXISTS removes them.
TEST_F(TableNameTest, IndexAndBlobFilesWithoutTheirDataFileBlockNoName) {
    const auto leaveCompanions = [&] {
        Run(kCreate);
        Run("INSERT INTO Contas VALUES (1, 'Velha')");
        std::filesystem::remove(folder.File("Contas.dat"));
    };
    leaveCompanions();
    Run("CREATE TABLE Outra (Cod INTEGER, Obs MEMO, PRIMARY KEY (Cod))");
    Run("INSERT INTO Outra VALUES (3, 'Nova')");
    Run("RENAME TABLE Outra TO Contas");
    ExpectWhole("Contas", {"3|Nova"});
    EXPECT_EQ(FilesIn(folder.Path()),
              (std::vector<std::string>{"Contas.blb", "Contas.dat", "Contas.idx", "kestra.lck"}));
    Run("DROP TABLE Contas");

    leaveCompanions();
    Run(kCreate);
    ExpectWhole("Contas", {});
    Run("DROP TABLE Contas");

    leaveCompanions();
    Run("DROP TABLE IF EXISTS Contas");
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"kestra.lck"}));
}

// A CREATE TABLE killed before each of its write and name steps in a folder whose path is 240
// bytes long (a fresh name "<file>.<hex>.new" beside the data file would not fit a file name of
// the engine): at the next start the name is usable, a table is made under it and holds a row.
TEST(TableNameKillTest, ACreateKilledAtAnyStepInADeepFolderLeavesTheNameUsable) {
    testsupport::TempFolder root;
    std::string path = root.Path();
    path.pop_back();
    while (path.size() + 1 < 240) {
        const std::size_t room = 240 - path.size();
        std::size_t part = std::min<std::size_t>(59, room - 1);
        if (room - 1 - part == 1) --part;  // a single byte left could take no folder
        path += "/" + std::string(part, 'p');
    }
    ASSERT_EQ(path.size(), 240u);
    std::filesystem::create_directories(path);
    const auto inEngine = [&](const std::function<void(TDataDirectory&)>& action) {
        engine::storage::TDataEngine engine;
        engine.BuildLocaleList();
        engine::storage::TDataSession session(&engine);
        action(*session.OpenDataDirectory("Velantrisk", path + "/", {}));
    };
    bool finished = false;
    for (std::uint64_t killAt = 1; !finished && killAt < 400; ++killAt) {
        SCOPED_TRACE(killAt);
        const int exit = testsupport::RunInChild([&] {
            std::uint64_t steps = 0;
            const auto count = [&] {
                if (++steps == killAt) ::raise(SIGKILL);
            };
            inEngine([&](TDataDirectory& directory) {
                engine::storage::SetWriteObserver([&](std::string_view) { count(); });
                engine::storage::SetNameStepObserver(
                    [&](std::string_view, std::string_view) { count(); });
                RunIn(directory, kCreate);
                engine::storage::SetWriteObserver(nullptr);
                engine::storage::SetNameStepObserver(nullptr);
            });
            return 0;
        });
        ASSERT_TRUE(exit == 0 || exit == 128 + SIGKILL) << exit;
        finished = exit == 0;
        const int checked = testsupport::RunInChild([&] {
            int answer = 0;
            inEngine([&](TDataDirectory& directory) {
                if (!directory.TableExists("Contas", false, false)) RunIn(directory, kCreate);
                RunIn(directory, "INSERT INTO Contas VALUES (1, 'Uma')");
                {
                    TQueryStatement count(&directory);
                    count.Prepare("SELECT * FROM Contas");
                    if (count.Execute().ResultCursor->GetRecordCount() != 1) answer = 3;
                }
                RunIn(directory, "DROP TABLE Contas");
            });
            return answer;
        });
        EXPECT_EQ(checked, 0);
        // Nothing of the killed create is in the way of the next one.
        EXPECT_EQ(FilesIn(path), (std::vector<std::string>{"kestra.lck"}));
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace engine::sql::sqltest
