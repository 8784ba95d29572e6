/*
 * Creates a uniquely named folder under the system temporary directory when constructed and
 * deletes it, with all its contents, when destroyed. Files inside are addressed by joining the
 * folder name, a "/" and the file name. Reading and writing report no errors: a failed read
 * returns an empty string.
 */
#include "tests/support/TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testsupport {

TempFolder::TempFolder(std::string_view prefix) {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, zero-terminated copy
    // of the pattern rather than the string's own buffer.
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = name.data();
}

TempFolder::~TempFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Everything writable and searchable again, so that read-only files and folders go too.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symbolic links are skipped so that permissions change only on entries inside the folder
        // and never on a link's target.
        if (!it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // Every step reports through ec and none throws, so a partial cleanup never escapes the
    // destructor.
    fs::remove_all(dir_, ec);
}

std::string TempFolder::Write(std::string_view name, std::string_view content) const {
    std::string file = File(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string TempFolder::Read(std::string_view name) const {
    return ReadWholeFile(File(name));
}

std::string ReadWholeFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testsupport
