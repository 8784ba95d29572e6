// A settings (ini) file read and written with the semantics of the Windows profile calls.
//
// Section and key names compare case-insensitively (ASCII letters); the first section and the
// first key of a name count. A missing file, section or key reads as the default (a key that
// is present reads as its value, also when that is empty); values are
// trimmed of surrounding blanks and of one pair of enclosing quotes. A write keeps every other
// line of the file (comments included), replaces the key's line or adds it at the end of its
// section (a missing section is added at the end of the file), and creates the file on the first
// write. The new file is written beside the old one and renamed over it, so a failed write never
// leaves half a file. Texts are UTF-8. A value holding a line break is cut at it, because the
// format has no way to hold one. Every call reads the file anew; nothing is cached.
#pragma once

#include <string>
#include <string_view>

namespace platform::ui {

class TIniFile {
  public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Throws platform::Exception ("Unable to write to <file>") when the file cannot be written
    // or exists but cannot be read (it is then left as it is), and for a section or key name
    // that the format cannot hold.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

  private:
    std::string fileName_;
};

}  // namespace platform::ui
