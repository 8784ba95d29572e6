// Shared by the file-reader fuzz targets: one scratch folder per process, whole-file writes and
// reads, and the seed files a target writes of itself.
//
// A target that makes its own seeds writes them, before its first input, when the environment
// variable VELANTRISK_FUZZ_SEEDS names a folder (each seed a file there), and carries on.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <stdlib.h>
#include <unistd.h>

#include "tests/support/TempFolder.h"

namespace fuzzfiles {

// Stops the run: a broken promise of the reader under test.
inline void Check(bool condition) {
    if (!condition) std::abort();
}

// A fresh folder for this process, removed when it ends; its path ends without "/". It lies on
// the memory file system /dev/shm where that is writable and TMPDIR names no other place (the
// process's temporary folder is then /dev/shm): the engine syncs what it writes, and on a disk
// the syncs would take most of a run's time.
inline const std::string& ScratchFolder() {
    static const testsupport::TempFolder folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        if ((tmp == nullptr || *tmp == '\0') && ::access("/dev/shm", W_OK | X_OK) == 0)
            ::setenv("TMPDIR", "/dev/shm", 1);
        return testsupport::TempFolder("velantrisk-fuzz");
    }();
    return folder.Dir();
}

inline void WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    Check(static_cast<bool>(out));
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}

inline std::string ReadFile(const std::string& path) {
    return testsupport::ReadWholeFile(path);
}

// Whether the command line names input files only (no corpus folder): the process replays given
// inputs (a test run, or a finding reproduced) instead of fuzzing. Options begin with '-'.
inline bool NamesInputFilesOnly(int argc, char** argv) {
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        std::error_code error;
        if (!std::filesystem::is_regular_file(argv[i], error)) return false;
        any = true;
    }
    return any;
}

// Runs writeSeeds once per process when VELANTRISK_FUZZ_SEEDS is set.
inline void WriteSeedsOnce(void (*writeSeeds)()) {
    static bool pending = [] {
        const char* folder = std::getenv("VELANTRISK_FUZZ_SEEDS");
        return folder != nullptr && *folder != '\0';
    }();
    if (!pending) return;
    pending = false;
    writeSeeds();
}

// Writes one seed into the folder of VELANTRISK_FUZZ_SEEDS, when it is set.
inline void WriteSeed(std::string_view name, std::string_view bytes) {
    const char* folder = std::getenv("VELANTRISK_FUZZ_SEEDS");
    if (folder == nullptr || *folder == '\0') return;
    std::filesystem::create_directories(folder);
    WriteFile(std::string(folder) + "/" + std::string(name), bytes);
}

}  // namespace fuzzfiles
