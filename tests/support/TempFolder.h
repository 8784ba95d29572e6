// A temporary folder for one test: made fresh under the system's temporary folder and removed
// with everything in it (read-only files and folders included) when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class TempFolder {
  public:
    // The folder's name starts with prefix; throws std::runtime_error when it cannot be made.
    explicit TempFolder(std::string_view prefix = "velantrisk-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder with its trailing "/", as a database path or a base folder.
    std::string Path() const { return dir_ + "/"; }
    // The folder without the trailing "/".
    const std::string& Dir() const { return dir_; }
    // The full name of a file in the folder.
    std::string File(std::string_view name) const { return dir_ + "/" + std::string(name); }
    std::string operator/(std::string_view name) const { return File(name); }
    // Writes the file in the folder and returns its full name.
    std::string Write(std::string_view name, std::string_view content) const;
    // The whole content of a file in the folder, empty when it cannot be read.
    std::string Read(std::string_view name) const;

  private:
    std::string dir_;
};

// The whole content of the file, empty when it cannot be read.
std::string ReadWholeFile(const std::string& name);

}  // namespace testsupport
