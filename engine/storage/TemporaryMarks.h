// The bytes of a temporary table's mark ("<temporary>.tmk"), which TDataDirectory writes beside
// a table a maintenance step builds under a temporary name (and beside a result table) and which
// the next open of the folder reads to clean up after a killed process.
//
// Layout: "VLTTMK01", one length byte n, n bytes of the name of the table the step's result takes
// the place of (n = 0 for a result table), and the CRC-32 of the bytes before it (little-endian).
//
// Guarantees: only bytes of exactly this form read as a mark; a mark is acted on only beside a
// name of the form the engine draws for temporary tables (2 to 10 digits), so a file of the
// extension that the engine did not write, and the table of its name, are left alone.
#pragma once

#include <string>
#include <string_view>

namespace engine::storage {

// The mark's bytes naming target (at most 255 bytes of it; empty: a result table's).
std::string TemporaryMarkBytes(std::string_view target);
// The target the bytes name; false when they are no mark the engine wrote.
bool ReadTemporaryMarkBytes(std::string_view bytes, std::string& target);

}  // namespace engine::storage
