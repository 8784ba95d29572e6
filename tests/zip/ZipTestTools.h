// Shared fixtures of the zip writer's tests: a temporary folder, file helpers, and the
// independent archive checkers (Info-ZIP's unzip and zipinfo, Python's zipfile module).
//
// A checker that is not installed makes the calling test fail with a message that names the
// missing tool; the tests never skip silently.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "zip/Tolvarek.h"

namespace ziptest {

using testsupport::TempFolder;

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
void MakeFolder(const std::string& path);  // creates missing parents too

// The native error of the archiver exception an action raises (its message into *message when
// given); -1 when the action raises none.
int NativeOf(const std::function<void()>& action, std::string* message = nullptr);

// Spreads the archiver's output over volumes of a custom size (the smallest allowed by default).
void SetVolumes(zipwriter::TQXBaseArchiver& archiver, zipwriter::TQXSpanningMode mode,
                std::int64_t volumeSize = zipwriter::TQXSpanningOptions::kMinCustomVolumeSize);

// The archiver's default dialogs installed over a scripted dialog service, for one test.
struct ArchiverDialogsScope {
    platform::ui::TScriptedDialogsScope dialogs;
    ArchiverDialogsScope();
    ~ArchiverDialogsScope();
    ArchiverDialogsScope(const ArchiverDialogsScope&) = delete;
    ArchiverDialogsScope& operator=(const ArchiverDialogsScope&) = delete;
    platform::ui::TScriptedDialogService* operator->() { return dialogs.operator->(); }
};

// Deterministic test content: compressed-looking bytes, and text rows like a table's records.
std::string RandomBytes(std::size_t size, unsigned seed);
std::string TableLike(std::size_t rows, unsigned seed);

struct ToolResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs a shell command and collects its output and exit code.
ToolResult RunCommand(const std::string& command);
// Quotes a path for the shell.
std::string Quote(const std::string& text);
// Whether a program can be found on PATH.
bool ToolAvailable(const std::string& program);

// "unzip -t -q <archive>"; fails the test when unzip is missing.
ToolResult UnzipTest(const std::string& archive);
// "zipinfo -v <archive>"; fails the test when zipinfo is missing.
ToolResult ZipInfo(const std::string& archive);
// The shell command that starts python3's interpreter (found once per process).
const std::string& PythonCommand();
// Runs a Python program with the archive path as argv[1]; fails the test when python3 is
// missing.
ToolResult Python(const std::string& program, const std::string& archive);

// One entry as Python's zipfile reads it.
struct PyEntry {
    std::string name;    // decoded name (UTF-8)
    std::string rawHex;  // the name bytes as stored, in hex
    int flags = 0;
    int method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t externalAttr = 0;
    std::uint64_t headerOffset = 0;
    int versionNeeded = 0;
    int extraLength = 0;
};
struct PyArchive {
    bool ok = false;      // zipfile opened it and testzip() found no bad member
    std::string message;  // error text when not ok
    std::vector<PyEntry> entries;
};
// Reads an archive with zipfile (names decoded as code page 850 unless flag bit 11 is set),
// runs testzip(), and returns the entries.
PyArchive PyReadArchive(const std::string& archive);
// Checks the records of an archive written by this writer, independently of its own code:
// the end record (and the Zip64 end record and locator when the counts or offsets overflow)
// agree with the central directory; every local header agrees field for field with its central
// entry (version, flags, method, time, date, CRC, sizes, name bytes, Zip64 field); no data
// descriptor is flagged; a UTF-8 flagged name is well-formed UTF-8; and the items lie one after
// another from the first local header up to the central directory, without gaps. Returns an
// empty text when all holds, else what was wrong.
std::string VerifyRecords(const std::string& archive);
// Extracts an archive with Python's zipfile into a folder; empty text on success.
std::string PyExtract(const std::string& archive, const std::string& folder);

}  // namespace ziptest
