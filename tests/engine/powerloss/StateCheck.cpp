// The check of a data folder in a fresh process (see StateCheck.h).
#include "tests/engine/powerloss/StateCheck.h"

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "platform/core/Cp1252.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tools/sql/SqlScript.h"

namespace powerloss {

namespace {

// A check that takes longer than this hangs (a small table's verify takes well under a second
// even under the sanitizers on a loaded machine).
constexpr unsigned kCheckSeconds = 120;

bool StartsWith(const std::string& text, std::string_view start) {
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace

std::string CheckScript(const std::vector<TCheckedTable>& tables) {
    std::string script;
    for (const TCheckedTable& table : tables) {
        script += "VERIFY TABLE IF EXISTS " + table.Name + ";\nSELECT * FROM " + table.Name +
                  " ORDER BY " + table.OrderBy + ";\n";
    }
    return script;
}

std::string RunStatements(const std::string& folder, const std::string& script, bool forceFlush) {
    engine::storage::TDataEngine engine;
    engine.BuildLocaleList();
    auto session = std::make_unique<engine::storage::TDataSession>(&engine);
    session->SetForceBufferFlush(forceFlush);
    std::ostringstream out;
    try {
        engine::storage::TDataDirectory* database =
            session->OpenDataDirectory("", platform::Utf8ToCp1252(folder), {});
        tools::sql::RunScript(*database, script, out);
    } catch (const std::exception& error) {
        out << "error opening the folder: " << platform::Cp1252ToUtf8(error.what()) << "\n";
    }
    session->FreeDirectories();
    return out.str();
}

TCheckOutcome ReadCheckOutput(const std::string& output) {
    TCheckOutcome outcome;
    std::istringstream lines(output);
    std::string line;
    bool verifying = false;
    while (std::getline(lines, line)) {
        if (StartsWith(line, "> ")) {
            verifying = StartsWith(line, "> VERIFY");
        } else if (StartsWith(line, "Verification of table")) {
            // "... started at <time>" and "... completed at <time>": the times go.
            line = line.substr(0, line.find(" at "));
        } else if (StartsWith(line, "error opening") || StartsWith(line, "check ")) {
            outcome.Faults.push_back(line);
        } else if (StartsWith(line, "error ")) {
            if (line.find("does not exist") == std::string::npos) outcome.Faults.push_back(line);
        } else if (verifying && !line.empty() && !StartsWith(line, "(")) {
            outcome.Faults.push_back(line);
        }
        outcome.Output += line + "\n";
    }
    return outcome;
}

TCheckOutcome CheckFolder(const std::string& folder, const std::vector<TCheckedTable>& tables,
                          const std::string& scratch) {
    ::unlink(scratch.c_str());
    const std::string script = CheckScript(tables);
    const int status = testsupport::RunInChild([&] {
        ::alarm(kCheckSeconds);
        std::string output;
        try {
            output = RunStatements(folder, script);
        } catch (const std::exception& error) {
            output = std::string("check threw: ") + error.what() + "\n";
        }
        std::ofstream(scratch, std::ios::binary) << output;
        return 0;
    });
    std::string output = testsupport::ReadWholeFile(scratch);
    if (status != 0) {
        output += "check process ended with " +
                  (status > 128 ? "signal " + std::to_string(status - 128)
                                : "code " + std::to_string(status)) +
                  "\n";
    }
    return ReadCheckOutput(output);
}

}  // namespace powerloss
