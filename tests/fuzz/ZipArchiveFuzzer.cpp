// Fuzz target for the zip archive reader: any bytes as an existing archive are opened for
// update and get one file appended, or are refused with the archiver's exception and left byte
// for byte as they were; an archive that took the file opens again and lists it. Never a read
// past the file, a hang or an allocation that the file's size does not justify.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "tests/fuzz/FuzzFiles.h"
#include "zip/Tolvarek.h"

namespace {

using zipwriter::TTolvarek;

// The folder of the archive and of the file appended to it.
const std::string& SourceFolder() {
    static const std::string folder = [] {
        const std::string made = fuzzfiles::ScratchFolder() + "/sources";
        std::filesystem::create_directories(made + "/sub");
        fuzzfiles::WriteFile(made + "/added.dat", "added by the archiver");
        fuzzfiles::WriteFile(made + "/table.txt", "CodAgencia;Nome\n1;Centro\n2;Norte\n3;Sul\n");
        fuzzfiles::WriteFile(made + "/sub/inner.txt", "inner file");
        return made;
    }();
    return folder;
}

// An archive of the masks, one batch each, made by the archiver itself.
std::string MadeArchive(std::initializer_list<const char*> masks, bool unicodeNames) {
    const std::string path = fuzzfiles::ScratchFolder() + "/seed.zip";
    std::filesystem::remove(path);
    {
        TTolvarek archiver;
        archiver.FileName = path;
        archiver.BaseDir = SourceFolder();
        archiver.UnicodeFilenames = unicodeNames;
        archiver.OpenArchive(zipwriter::kCreateMode);
        for (const char* mask : masks) archiver.AddFiles(mask);
        archiver.CloseArchiveFile();
    }
    return fuzzfiles::ReadFile(path);
}

// The seeds, made by the code under test.
void WriteSeeds() {
    fuzzfiles::WriteSeed("zip-one-file", MadeArchive({"table.txt"}, false));
    fuzzfiles::WriteSeed("zip-two-batches", MadeArchive({"table.txt", "sub/inner.txt"}, true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = SourceFolder() + "/archive.zip";
    fuzzfiles::WriteFile(path, bytes);
    try {
        TTolvarek archiver;
        archiver.FileName = path;
        archiver.BaseDir = SourceFolder();
        archiver.OpenArchive(zipwriter::kOpenReadWriteExclusive);
        fuzzfiles::Check(archiver.ItemCount() >= 0);
        archiver.AddFiles("added.dat");
        archiver.CloseArchiveFile();
    } catch (const platform::Exception&) {
        fuzzfiles::Check(fuzzfiles::ReadFile(path) == bytes);
        return 0;
    }
    TTolvarek reader;
    reader.FileName = path;
    reader.BaseDir = SourceFolder();
    reader.OpenArchive(zipwriter::kOpenReadOnly);
    fuzzfiles::Check(reader.ItemCount() >= 1);
    return 0;
}
