// The SQL script runner of kestra-sql: statements read from a text, run one by one on a data
// folder, and what each gives written as text.
//
// A statement ends with a ";" outside quotes and brackets, wherever it stands on its line; a
// line (or the rest of a line after a statement) that starts with "--" outside a statement is
// a comment. For each statement the runner writes its lines prefixed with "> ", then the lines
// the statement logs (what VERIFY and REPAIR find), then either the result of a SELECT (a line
// of the column names, one line per row, "|" between values, NULL for a NULL value, then
// "(n rows)"), or "(n rows affected)", or the engine error: "error <code> at <line>:<column>:
// <text>", and an empty line. A failing statement does not stop the script. Scripts and output are UTF-8; the
// engine sees each statement in CP1252.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace engine::storage {
class TDataDirectory;
}

namespace tools::sql {

// The statements of a script text with the line each starts on; comments are kept as
// statements of their own (IsComment) so that the output shows them in place.
struct TScriptItem {
    std::string Text;
    int Line = 1;
    bool IsComment = false;
};
std::vector<TScriptItem> SplitScript(std::string_view script);

// Runs every statement of the script on the database and writes the output; the number of
// statements that failed.
int RunScript(engine::storage::TDataDirectory& database, std::string_view script,
              std::ostream& out);

}  // namespace tools::sql
