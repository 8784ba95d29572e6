// The session's private folder, where canned results are temporary tables: making one more costs
// no read of the folder however many files it holds, and the temporary tables that processes
// killed meanwhile left there go at the next start, while those a live process holds stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/TableCursor.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/OsServices.h"
#include "engine/storage/TemporaryMarks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace engine::sql {
namespace {

namespace fs = std::filesystem;
using engine::storage::TDataDirectory;
using engine::storage::TDataEngine;
using engine::storage::TDataSession;

// Rows of the table T, K = 1 .. kRows.
constexpr int kRows = 4;

// A SELECT whose result is canned into a temporary table: one row per part.
std::string UnionOfParts(int parts) {
    std::string text;
    for (int i = 0; i < parts; ++i) {
        if (i > 0) text += " UNION ";
        text += "SELECT K + " + std::to_string(i) + " AS A FROM T WHERE K = 1";
    }
    return text;
}

void RunStatement(TDataDirectory& directory, const std::string& text) {
    TQueryStatement statement(&directory);
    statement.Prepare(text);
    statement.Execute();
}

// A canned SELECT, prepared and executed; its temporary table lives as long as the statement.
std::unique_ptr<TQueryStatement> Canned(TDataDirectory& directory) {
    auto statement = std::make_unique<TQueryStatement>(&directory);
    statement->Prepare("SELECT K FROM T WHERE K > 1 ORDER BY K DESC");
    statement->Execute();
    return statement;
}

std::string ResultName(TQueryStatement& statement) {
    return std::string(statement.Statement().ResultCursor->TableName().view());
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The names of temporary tables' files (digits and an extension of a table's file).
std::vector<std::string> TemporaryFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& name : Names(folder)) {
        const std::size_t dot = name.find('.');
        const std::string stem = name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        const bool digits = !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (digits && (extension == ".dat" || extension == ".idx" || extension == ".blb")) {
            names.push_back(name);
        }
    }
    return names;
}

// The engine and session of one process, its results in the private folder.
struct TProcessEngine {
    TDataEngine engine;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;

    TProcessEngine(const std::string& data, const std::string& privateFolder) {
        engine.BuildLocaleList();
        session = std::make_unique<TDataSession>(&engine);
        session->SetPrivateDir(privateFolder);
        directory = session->OpenDataDirectory("Velantrisk", data, {});
    }
    ~TProcessEngine() { session.reset(); }
    TProcessEngine(const TProcessEngine&) = delete;
    TProcessEngine& operator=(const TProcessEngine&) = delete;
};

// The data folder with T, made in a process of its own, so that the test process holds none of
// its files when it forks the processes that share the folders.
void MakeTableT(const std::string& data, const std::string& privateFolder) {
    ASSERT_EQ(testsupport::RunInChild([&] {
                  TProcessEngine own(data, privateFolder);
                  RunStatement(*own.directory, "CREATE TABLE T (K INTEGER)");
                  for (int k = 1; k <= kRows; ++k) {
                      RunStatement(*own.directory, "INSERT INTO T (K) VALUES (" + std::to_string(k) + ")");
                  }
                  return 0;
              }),
              0);
}

// ---- The cost of a temporary table ----

// A UNION of many parts cans every part into a temporary table of the private folder, which
// holds a thousand other files: no part reads the folder to look its names up. The rule that
// names match whatever their letter case still holds: a held file whose name is the first
// temporary name in other letters keeps that name from being taken.
TEST(PrivateFolderTest, TemporaryTablesAreMadeWithoutReadingTheFolderHoweverFullItIs) {
    testsupport::TempFolder data;
    testsupport::TempFolder privateFolder;
    for (int i = 0; i < 1000; ++i) privateFolder.Write("outro" + std::to_string(i) + ".txt", "");
    const std::string taken = TDataEngine::TempNameDigits() + "0.DAT";
    privateFolder.Write(taken, "");
    const engine::storage::TOSHandle held =
        engine::storage::OpenOSFile(privateFolder.File(taken), false, true, false, false);
    ASSERT_NE(held, engine::storage::kInvalidOSHandle);

    TProcessEngine own(data.Path(), privateFolder.Path());
    RunStatement(*own.directory, "CREATE TABLE T (K INTEGER)");
    RunStatement(*own.directory, "INSERT INTO T (K) VALUES (1)");
    // The private folder is open already, as while a statement holds a result there.
    std::unique_ptr<TQueryStatement> first = Canned(*own.directory);
    EXPECT_NE(ResultName(*first) + ".dat", TDataEngine::TempNameDigits() + "0.dat");

    int reads = 0;
    engine::storage::SetCaseVariantReadObserver([&](std::string_view folder) {
        if (fs::path(std::string(folder)) == fs::path(privateFolder.Dir())) ++reads;
    });
    constexpr int kParts = 60;
    TQueryStatement statement(own.directory);
    statement.Prepare(UnionOfParts(kParts));
    EXPECT_EQ(statement.Execute().ResultCursor->GetRecordCount(), kParts);
    engine::storage::SetCaseVariantReadObserver(nullptr);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(fs::exists(privateFolder.File(taken)));
    engine::storage::CloseOSFile(held);
}

// ---- Temporary tables left behind ----

enum class TPeerOp : std::int64_t { Open, Select, Digits, Mark, Make, Exit };
using TPeer = testsupport::CommandPeer<TPeerOp>;

// The name without its data extension, as a number.
std::int64_t NameNumber(const std::string& name) {
    return std::stoll(name.substr(0, name.find('.')));
}

// A table of that name in the folder, held open: with temporary made as a result table is
// (marked), without it a table of the user's (no mark keeps the name from it).
std::unique_ptr<engine::cursor::TTableCursor> HeldTable(TDataDirectory& folder,
                                                        const std::string& name,
                                                        bool temporary = true) {
    auto cursor = engine::cursor::TTableCursor::Create(&folder);
    cursor->SetTableName(name);
    cursor->Modes().Exclusive = true;
    cursor->Modes().TemporaryFiles = temporary;
    cursor->Modes().PrivateResult = true;
    engine::storage::TTableDefinition definition;
    engine::storage::TFieldDescriptor field;
    field.Number = 1;
    field.Name.assign("A");
    field.DataType = engine::storage::TFieldDataType::Integer;
    definition.Fields.push_back(field);
    definition.Indexes.emplace_back();
    cursor->CreateTable(definition, {.StayOpen = true});
    return cursor;
}

// A live process sharing both folders: Open (data folder, private folder), then each Select runs
// a canned SELECT and keeps it, answering its table's name (digits); Digits answers the digits
// its temporary names begin with. Mark marks the temporary name given for a step of its own
// (as after drawing it), Make makes a table of the user's of that name and holds it; both
// answer the name they took (digits).
void ServePeer(int in, int out) {
    std::unique_ptr<TProcessEngine> own;
    TDataDirectory* privateFolder = nullptr;
    std::vector<std::unique_ptr<TQueryStatement>> kept;
    std::vector<std::unique_ptr<engine::cursor::TTableCursor>> held;
    TPeer::Command command{};
    while (TPeer::Next(in, command) && command.op != TPeerOp::Exit) {
        std::int64_t answer = -1;
        try {
            if (command.op == TPeerOp::Open) {
                own = std::make_unique<TProcessEngine>(command.name, command.name2);
                privateFolder = own->session->OpenDataDirectory("", command.name2, {});
                answer = 0;
            } else if (command.op == TPeerOp::Select) {
                kept.push_back(Canned(*own->directory));
                answer = std::stoll(ResultName(*kept.back()));
            } else if (command.op == TPeerOp::Digits) {
                answer = std::stoll(TDataEngine::TempNameDigits());
            } else if (command.op == TPeerOp::Mark) {
                std::string name = command.name;
                privateFolder->MarkTemporaryTable(name, command.name2);
                answer = NameNumber(name);
            } else if (command.op == TPeerOp::Make) {
                held.push_back(HeldTable(*privateFolder, command.name, false));
                answer = NameNumber(command.name);
            }
        } catch (...) {
            answer = -2;
        }
        if (!TPeer::Reply(out, answer)) break;
    }
    held.clear();
    kept.clear();
    if (privateFolder != nullptr) own->session->CloseDataDirectory(privateFolder, false);
    own.reset();
}

// A process killed while three canned results of its own lived in the private folder.
void KillWithThreeResults(const std::string& data, const std::string& privateFolder) {
    testsupport::ChildProcess killed([&] {
        TProcessEngine own(data, privateFolder);
        std::vector<std::unique_ptr<TQueryStatement>> results;
        for (int i = 0; i < 3; ++i) results.push_back(Canned(*own.directory));
        ::raise(SIGKILL);
        return 0;
    });
    ASSERT_EQ(killed.Wait(), 128 + SIGKILL);
}

// A process killed while its results lived leaves their tables in the private folder; so does
// one whose number a live process has now (its names begin as the live one's do). The next
// start of an engine removes every temporary table nobody holds, and keeps the live peer's
// tables, a temporary table whose mark a running step holds, the folder's other files, and
// tables named like temporary ones in a folder that is no private folder.
TEST(PrivateFolderTest, TheNextStartRemovesTheTemporaryTablesOfKilledProcessesOnly) {
    testsupport::TempFolder data;
    testsupport::TempFolder privateFolder;
    MakeTableT(data.Path(), privateFolder.Path());

    TPeer peer(ServePeer);
    ASSERT_EQ(peer.Run(TPeerOp::Open, data.Path(), 0, 0, privateFolder.Path()), 0);
    std::vector<std::string> peerFiles;
    std::vector<std::string> peerMarks;
    for (int i = 0; i < 2; ++i) {
        const std::int64_t name = peer.Run(TPeerOp::Select);
        ASSERT_GE(name, 0);
        peerFiles.push_back(std::to_string(name) + ".dat");
        peerFiles.push_back(std::to_string(name) + ".idx");
        peerMarks.push_back(std::to_string(name) + ".tmk");
    }
    std::sort(peerFiles.begin(), peerFiles.end());
    const std::string peerDigits = std::to_string(peer.Run(TPeerOp::Digits));

    ASSERT_NO_FATAL_FAILURE(KillWithThreeResults(data.Path(), privateFolder.Path()));
    std::vector<std::string> left = TemporaryFiles(privateFolder.Dir());
    ASSERT_EQ(left.size(), peerFiles.size() + 6);
    std::vector<std::string> deadFiles;
    std::set_difference(left.begin(), left.end(), peerFiles.begin(), peerFiles.end(),
                        std::back_inserter(deadFiles));
    ASSERT_EQ(deadFiles.size(), 6u);
    const std::string dead = deadFiles.front();

    // A dead process's table under the live peer's digits, as after its number was used again.
    const std::string reused = peerDigits + "77";
    for (const char* extension : {".dat", ".idx", ".tmk"}) {
        const std::string stem = dead.substr(0, dead.find('.'));
        fs::copy_file(privateFolder.File(stem + extension), privateFolder.File(reused + extension));
    }
    // A temporary table whose step is still running: its mark is held.
    privateFolder.Write("55550.dat", "");
    privateFolder.Write("55550.tmk", engine::storage::TemporaryMarkBytes("Contas"));
    const int mark = ::open(privateFolder.File("55550.tmk").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(mark, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(mark, F_OFD_SETLK, &lock), 0);
    // Files of other names, and temporary-looking tables of the data folder.
    for (const char* name : {"notas.txt", "2022.txt", "12a.dat", "Contas.dat"}) {
        privateFolder.Write(name, "x");
    }
    data.Write("4711.dat", "x");
    data.Write("4711.idx", "x");
    std::vector<std::string> expected = peerFiles;
    expected.insert(expected.end(), peerMarks.begin(), peerMarks.end());
    for (const char* name : {"55550.dat", "55550.tmk", "notas.txt", "2022.txt", "12a.dat",
                             "Contas.dat", "kestra.lck"}) {
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());

    {
        TProcessEngine next(data.Path(), privateFolder.Path());
        EXPECT_EQ(Canned(*next.directory)->Statement().ResultCursor->GetRecordCount(), kRows - 1);
    }
    EXPECT_EQ(Names(privateFolder.Dir()), expected);
    EXPECT_TRUE(fs::exists(data.File("4711.dat")));
    EXPECT_TRUE(fs::exists(data.File("4711.idx")));
    // The peer goes on making results beside its kept ones.
    EXPECT_GE(peer.Run(TPeerOp::Select), 0);
    ::close(mark);
}

// The private folder may hold tables of the user's (the desk's private folder is its program
// folder), and a table's name may be all digits, as a temporary table's is. The next start
// removes the results a killed process left there (the engine marked them as its own) and keeps
// the user's table, which no mark names, whatever its name.
TEST(PrivateFolderTest, TheNextStartKeepsAUsersTableNamedWithDigitsAndRemovesAKilledProcesssResults) {
    testsupport::TempFolder data;
    testsupport::TempFolder privateFolder;
    MakeTableT(data.Path(), privateFolder.Path());
    ASSERT_EQ(testsupport::RunInChild([&] {
                  TProcessEngine own(privateFolder.Path(), privateFolder.Path());
                  HeldTable(*own.directory, "2023", false);
                  return 0;
              }),
              0);
    ASSERT_NO_FATAL_FAILURE(KillWithThreeResults(data.Path(), privateFolder.Path()));
    ASSERT_EQ(TemporaryFiles(privateFolder.Dir()).size(), 2u + 6u);

    {
        TProcessEngine next(data.Path(), privateFolder.Path());
        EXPECT_EQ(Canned(*next.directory)->Statement().ResultCursor->GetRecordCount(), kRows - 1);
    }
    const std::vector<std::string> kept = {"2023.dat", "2023.idx"};
    EXPECT_EQ(TemporaryFiles(privateFolder.Dir()), kept);
    for (const std::string& name : Names(privateFolder.Dir())) {
        EXPECT_FALSE(name.ends_with(".tmk")) << name;
    }
    TProcessEngine user(privateFolder.Path(), privateFolder.Path());
    auto cursor = engine::cursor::TTableCursor::Create(user.directory);
    cursor->SetTableName("2023");
    EXPECT_NO_THROW(cursor->OpenCursor());
}

// ---- Names that two processes draw alike ----

// Both folders, this process's engine with its private folder open, and a live peer (opened by
// the test).
struct TTwoProcesses {
    testsupport::TempFolder data;
    testsupport::TempFolder privateFolder;
    bool made = (MakeTableT(data.Path(), privateFolder.Path()), true);
    TPeer peer{ServePeer};
    TProcessEngine own{data.Path(), privateFolder.Path()};
    TDataDirectory& folder = *own.session->OpenDataDirectory("", privateFolder.Path(), {});
    ~TTwoProcesses() { own.session->CloseDataDirectory(&folder, false); }
};

// The digits of two processes' thread ids and their counters may spell one name ("3214" and 41,
// "32144" and 1), and a name is not kept between its draw and its use: another process may take
// it in between. A step's mark is then made under the next free name, the other's mark stays
// whole (its text too), and nobody reports an error; in either order.
TEST(PrivateFolderTest, AStepMarksANameOfItsOwnWhenAnotherProcessTookTheNameItDrew) {
    TTwoProcesses two;
    ASSERT_EQ(two.peer.Run(TPeerOp::Open, two.data.Path(), 0, 0, two.privateFolder.Path()), 0);
    testsupport::TempFolder& privateFolder = two.privateFolder;
    TPeer& peer = two.peer;
    TDataDirectory& folder = two.folder;
    const auto markText = [&](const std::string& name) {
        std::string target = "(no mark of the engine's)";
        engine::storage::ReadTemporaryMarkBytes(
            privateFolder.Read(name.substr(0, name.find('.')) + ".tmk"), target);
        return target;
    };

    // The other process marks the name first.
    const std::string drawn = folder.GetTempTableName();
    ASSERT_EQ(peer.Run(TPeerOp::Mark, drawn, 0, 0, "Outra"), NameNumber(drawn));
    std::string mine = drawn;
    const auto raised = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const engine::storage::EKESTRAEngineError& error) {
            return static_cast<int>(error.ErrorCode());
        }
        return 0;
    };
    EXPECT_EQ(raised([&] { folder.MarkTemporaryTable(mine, "Minha"); }), 0);
    EXPECT_NE(mine, drawn);
    EXPECT_EQ(markText(drawn), "Outra");
    EXPECT_EQ(markText(mine), "Minha");

    // This process marks the name first.
    std::string first = folder.GetTempTableName();
    const std::string before = first;
    ASSERT_EQ(raised([&] { folder.MarkTemporaryTable(first, "Primeira"); }), 0);
    ASSERT_EQ(first, before);
    const std::int64_t theirs = peer.Run(TPeerOp::Mark, first, 0, 0, "Segunda");
    EXPECT_GE(theirs, 0);
    EXPECT_NE(theirs, NameNumber(first));
    EXPECT_EQ(markText(first), "Primeira");
    if (theirs >= 0) EXPECT_EQ(markText(std::to_string(theirs)), "Segunda");
    folder.ReleaseTemporaryMark(mine);
    folder.ReleaseTemporaryMark(first);
}

// A SELECT's result table whose drawn name another process gives a table of its own between the
// draw and the create (a table it names: the result's mark does not keep the name from it) is
// made under the next free name; the other's table stays as it was.
TEST(PrivateFolderTest, AResultIsMadeUnderANameOfItsOwnWhenAnotherProcessTookTheNameItDrew) {
    TTwoProcesses two;
    ASSERT_EQ(two.peer.Run(TPeerOp::Open, two.data.Path(), 0, 0, two.privateFolder.Path()), 0);
    testsupport::TempFolder& privateFolder = two.privateFolder;
    TPeer& peer = two.peer;
    TProcessEngine& own = two.own;
    TDataDirectory& folder = two.folder;
    const std::string drawn = folder.GetTempTableName();
    const std::string stem = drawn.substr(0, drawn.find('.'));
    // Just before the result's data file takes its name, the other process makes its table.
    std::int64_t made = INT64_MIN;
    engine::storage::SetNameStepObserver([&](std::string_view step, std::string_view path) {
        if (made != INT64_MIN || step != "rename" || !path.ends_with("/" + drawn)) return;
        made = peer.Run(TPeerOp::Make, stem);
    });
    std::unique_ptr<TQueryStatement> result;
    std::string error;
    try {
        result = Canned(*own.directory);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    engine::storage::SetNameStepObserver(nullptr);
    ASSERT_EQ(made, NameNumber(drawn));
    EXPECT_EQ(error, "");
    if (result != nullptr) {
        EXPECT_NE(ResultName(*result), stem);
        EXPECT_EQ(result->Statement().ResultCursor->GetRecordCount(), kRows - 1);
    }
    // The other's table is whole: its files are there and it holds them.
    EXPECT_TRUE(fs::exists(privateFolder.File(stem + ".dat")));
    EXPECT_TRUE(fs::exists(privateFolder.File(stem + ".idx")));
    const engine::storage::TOSHandle probe = engine::storage::OpenOSFile(
        privateFolder.File(stem + ".dat"), false, true, false, false);
    EXPECT_EQ(probe, engine::storage::kInvalidOSHandle);
    if (probe != engine::storage::kInvalidOSHandle) engine::storage::CloseOSFile(probe);
    result.reset();
}

}  // namespace
}  // namespace engine::sql
