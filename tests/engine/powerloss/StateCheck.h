// The check of a data folder that a power cut left: in a fresh process (forked, with an engine
// of its own) the folder is opened as a person opens it, and for each checked table
// "VERIFY TABLE IF EXISTS <table>;" and "SELECT * FROM <table> ORDER BY <key>;" run through the
// SQL runner. The output, with the verify's times taken out, is what states are compared by;
// the faults are what says the table is not sound without a repair: a defect the verify
// reports, an engine error other than a missing table (a missing table is compared as output),
// or a check process that crashed or did not end.
#pragma once

#include <string>
#include <vector>

namespace powerloss {

struct TCheckedTable {
    std::string Name;
    std::string OrderBy;
};

struct TCheckOutcome {
    std::string Output;
    std::vector<std::string> Faults;
};

// The check's statements.
std::string CheckScript(const std::vector<TCheckedTable>& tables);
// Runs statements on the folder in this process with an engine of its own: the runner's output.
// forceFlush sets the session's ForceBufferFlush.
std::string RunStatements(const std::string& folder, const std::string& script,
                          bool forceFlush = false);
// The runner's output of the check, with its faults.
TCheckOutcome ReadCheckOutput(const std::string& output);
// Runs the check in a child process; scratch is a file name the child may write.
TCheckOutcome CheckFolder(const std::string& folder, const std::vector<TCheckedTable>& tables,
                          const std::string& scratch);

}  // namespace powerloss
