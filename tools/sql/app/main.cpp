// kestra-sql: runs SQL statements on a data folder and prints what they give.
//
//   kestra-sql FOLDER [SCRIPT]
//
// The statements come from the script file, or from standard input without one (see
// tools/sql/SqlScript.h for the format). Exit status 0 when every statement ran, 1 when one
// failed (its engine error is printed with its position), 2 for wrong arguments or a folder or
// file that cannot be read. The folder is named in UTF-8, as the shell gives it.
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Cp1252.h"
#include "tools/sql/SqlScript.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: kestra-sql FOLDER [SCRIPT]\n";
        return 2;
    }
    std::string script;
    if (argc == 3) {
        std::ifstream file(argv[2], std::ios::binary);
        if (!file) {
            std::cerr << "kestra-sql: cannot read " << argv[2] << "\n";
            return 2;
        }
        std::ostringstream text;
        text << file.rdbuf();
        script = text.str();
    } else {
        std::ostringstream text;
        text << std::cin.rdbuf();
        script = text.str();
    }
    engine::storage::TDataEngine engine;
    engine.BuildLocaleList();
    auto session = std::make_unique<engine::storage::TDataSession>(&engine);
    int failed = 0;
    try {
        engine::storage::TDataDirectory* database = session->OpenDataDirectory("", platform::Utf8ToCp1252(argv[1]), {});
        failed = tools::sql::RunScript(*database, script, std::cout);
    } catch (const std::exception& error) {
        std::cerr << "kestra-sql: " << platform::Cp1252ToUtf8(error.what()) << "\n";
        session->FreeDirectories();
        return 2;
    }
    session->FreeDirectories();
    return failed == 0 ? 0 : 1;
}
