// The reader of the delimited text files that hold the shipped tables' rows in the repository.
//
// The format is comma-separated text in UTF-8: one record a line, the first record naming the
// columns. A value that holds a comma, a double quote or a line break is written between double
// quotes, with every double quote inside it doubled. A UTF-8 byte order mark at the start is
// passed over; a line ends with LF or CR LF; blank lines are passed over. A line break inside a
// quoted value is read as CR LF, as the program's memo boxes write it, so the value does not
// depend on the line ends of a checkout.
//
// Guarantees: a record has exactly as many values as the header; anything else (a quote inside
// an unquoted value, text after a closing quote, a quote left open at the end) is refused with
// an ESeedError that names the source and the line, never guessed at.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tools::seed {

// A failure of the seeding tool: a data file that cannot be read or holds a bad value, or a
// table the engine refused. The text names the file and, where there is one, the line.
class ESeedError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One record: the line it starts on (1-based) and its values as written (UTF-8).
struct TTextRecord {
    std::size_t Line = 0;
    std::vector<std::string> Values;
};

// The records of the text, the header first; `source` names the text in errors.
std::vector<TTextRecord> ParseDelimitedText(std::string_view text, std::string_view source);

// The records of a file; a file that cannot be read is an ESeedError naming it.
std::vector<TTextRecord> ReadDelimitedFile(const std::filesystem::path& file);

}  // namespace tools::seed
