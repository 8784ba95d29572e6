// The SQL script runner: how a script is cut into statements, what VERIFY and REPAIR tell, and
// a data folder named as the shell names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "tests/support/TempFolder.h"
#include "tools/sql/SqlScript.h"

namespace {

using tools::sql::SplitScript;
using tools::sql::TScriptItem;

std::string Items(const std::vector<TScriptItem>& items) {
    std::string out;
    for (const TScriptItem& item : items)
        out += std::to_string(item.Line) + (item.IsComment ? "#" : ":") + item.Text + "\n";
    return out;
}

TEST(SqlRunner, EveryStatementOfALineRunsOnItsOwn) {
    struct Case {
        const char* Script;
        const char* Items;
    } cases[] = {
        {"SELECT 1;", "1:SELECT 1;\n"},
        {"SELECT 1; SELECT 2;\n", "1:SELECT 1;\n1:SELECT 2;\n"},
        {"SELECT 1;SELECT 2;SELECT 3;", "1:SELECT 1;\n1:SELECT 2;\n1:SELECT 3;\n"},
        // A statement may go on over lines, and begin after another on the same line.
        {"SELECT 1; SELECT\n  2;\n", "1:SELECT 1;\n1:SELECT\n  2;\n"},
        {"SELECT\n1;  SELECT 2\n;", "1:SELECT\n1;\n2:SELECT 2\n;\n"},
        // A ";" inside quotes or brackets ends nothing.
        {"SELECT 'a;b'; SELECT \"c;d\";", "1:SELECT 'a;b';\n1:SELECT \"c;d\";\n"},
        {"SELECT 'x\n;y'; SELECT 2;", "1:SELECT 'x\n;y';\n2:SELECT 2;\n"},
        {"SELECT [a;b] FROM t; SELECT 2;", "1:SELECT [a;b] FROM t;\n1:SELECT 2;\n"},
        // Comments: a line of its own, or what follows the statements of a line.
        {"-- one\nSELECT 1; -- two\n", "1#-- one\n2:SELECT 1;\n2#-- two\n"},
        // The last statement needs no ";".
        {"SELECT 1; SELECT 2", "1:SELECT 1;\n1:SELECT 2\n"},
        {"\n\n   \nSELECT 1;\n\n", "4:SELECT 1;\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Items(SplitScript(c.Script)), c.Items) << c.Script;
}

class SqlRunnerOnFolder : public ::testing::Test {
  protected:
    testsupport::TempFolder Pasta{"kestra-sql-test"};

    std::string Run(const std::string& folder, const std::string& script) {
        engine::storage::TDataEngine engine;
        engine.BuildLocaleList();
        auto session = std::make_unique<engine::storage::TDataSession>(&engine);
        engine::storage::TDataDirectory* database =
            session->OpenDataDirectory("", folder, {});
        std::ostringstream out;
        tools::sql::RunScript(*database, script, out);
        session->FreeDirectories();
        return out.str();
    }
};

TEST_F(SqlRunnerOnFolder, VerifyAndRepairPrintWhatTheyFind) {
    Run(Pasta.Path(),
        "CREATE TABLE t (k INTEGER, PRIMARY KEY (k));\n"
        "INSERT INTO t (k) VALUES (1); INSERT INTO t (k) VALUES (2);\n"
        "INSERT INTO t (k) VALUES (3);\n");
    // The data header's next RecordID set back below the records' own.
    {
        std::fstream data(Pasta.File("t.dat"), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(data.is_open());
        data.seekp(33);
        const char zero[4] = {};
        data.write(zero, 4);
    }
    const std::string verify = Run(Pasta.Path(), "VERIFY TABLE t;");
    EXPECT_NE(verify.find("Invalid next available record ID"), std::string::npos) << verify;
    const std::string repair = Run(Pasta.Path(), "REPAIR TABLE t;");
    EXPECT_NE(repair.find("error fixed"), std::string::npos) << repair;
    const std::string again = Run(Pasta.Path(), "VERIFY TABLE t;");
    EXPECT_EQ(again.find("Invalid"), std::string::npos) << again;
    // Each line the statement logs stands on its own line, between the statement and its count.
    EXPECT_EQ(verify.rfind("> VERIFY TABLE t;\n", 0), 0u) << verify;
    EXPECT_NE(verify.find("\n(0 rows affected)\n"), std::string::npos) << verify;
}

// The shell names a folder in UTF-8; the runner finds it as the engine names it.
TEST_F(SqlRunnerOnFolder, AFolderWithAccentsIsFound) {
    const std::string folder = Pasta.File("Inscrições São Paulo");
    std::filesystem::create_directory(folder);
    const std::string script = Pasta.Write(
        "script.sql", "CREATE TABLE Ação (Código INTEGER);\nINSERT INTO Ação VALUES (7);\n"
                      "SELECT * FROM Ação;\n");
    const std::string command = std::string("'") + KESTRA_SQL_EXE + "' '" + folder + "' '" +
                                script + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe.release());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Código\n7\n(1 row)"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(folder + "/Ação.dat")) << out;
}

}  // namespace
