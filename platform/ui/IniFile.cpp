// The settings file with Windows profile semantics (see IniFile.h).
#include "platform/ui/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/FileIo.h"

namespace platform::ui {

namespace {

// Largest settings file read; a larger one reads as empty (settings files are a few lines).
constexpr std::streamoff kMaxIniFileSize = 4 * 1024 * 1024;

// Strips spaces and tabs from both ends but a carriage return from the end only, so " a = b\t\r"
// becomes "a = b".
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Letters A to Z fold to lower case and every other byte, UTF-8 sequences included, must match
// exactly; sizes must be equal, so callers trim first: "Main" matches "MAIN" but not "Main ".
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Reads the file into lines (without their line ends); false when it cannot be read.
bool ReadLines(const std::string& fileName, std::vector<std::string>& lines) {
    // Cleared first so that every false return leaves the vector empty.
    lines.clear();
    if (fileName.empty()) return false;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    // The size comes from seeking to the end; a failed tellg gives a negative size, which counts
    // as unreadable, like a file over the cap.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxIniFileSize) return false;
    in.seekg(0, std::ios::beg);
    std::string content(static_cast<size_t>(size), '\0');
    // A zero-length file skips the read and yields no lines.
    if (size > 0 && !in.read(content.data(), size)) return false;
    // A leading three-byte prefix is dropped so it does not become part of the first line's
    // section or key name.
    if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    size_t pos = 0;
    // Splitting on '\n' with a trailing '\r' removed: "a\r\n\nb\n" gives "a", "" and "b"; a final
    // line end adds no empty line because the loop stops once pos reaches the end.
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return true;
}

// The section name of a "[name]" line, or false.
bool SectionOf(std::string_view line, std::string_view& name) {
    // Leading blanks are allowed and text after ']' is ignored; with no ']' the rest of the line
    // is the name, so " [ Main ] x" and "[Main" both give "Main".
    line = Trim(line);
    if (line.empty() || line.front() != '[') return false;
    size_t close = line.find(']');
    name =
        Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// The key and value of a "key=value" line, or false.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view& value) {
    // The line splits at its first '=', so "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

std::string Unquote(std::string_view value) {
    // Removes one pair only, and only when both ends hold the same quote character: "\"a b\""
    // gives a b, while "'x\"" stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

[[noreturn]] void WriteError(const std::string& fileName) {
    throw platform::Exception("Unable to write to " + fileName);
}

// Writes the content to a new file beside the target and renames it over the target.
void ReplaceFile(const std::string& fileName, const std::string& content) {
    std::string tempName;
    // The temporary file goes in the target's folder because rename replaces the target only
    // within one file system.
    const int fd = platform::CreateTempFile(fileName + ".", tempName);
    if (fd < 0) WriteError(fileName);
    bool ok = platform::WriteAll(fd, content.data(), content.size()).Error == 0;
    struct stat old {};
    mode_t mode = platform::NewFileMode();
    // An existing file keeps its permission bits; a new one gets the platform's default mode.
    if (::stat(fileName.c_str(), &old) == 0) mode = old.st_mode & 07777;
    if (ok && ::fchmod(fd, mode) != 0) ok = false;
    // Flushed to disk before the rename, so the name never points at content that is not yet
    // stored.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Closed on every path so the descriptor is not left open; a failing close also fails the
    // write.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tempName.c_str(), fileName.c_str()) != 0) ok = false;
    // On any failure the temporary file is removed and the target keeps its old content.
    if (!ok) {
        ::unlink(tempName.c_str());
        WriteError(fileName);
    }
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    std::vector<std::string> lines;
    // An unreadable or missing file reads as the default.
    if (!ReadLines(fileName_, lines)) return std::string(defaultValue);
    section = Trim(section);
    key = Trim(key);
    bool inSection = false;
    bool sectionSeen = false;
    for (const std::string& line : lines) {
        std::string_view name;
        if (SectionOf(line, name)) {
            // Reaching the next header after the matching section ends the search, so keys in a
            // later section of the same name are never read.
            if (inSection) break;  // only the first section of the name counts
            inSection = !sectionSeen && SameName(name, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection) continue;
        std::string_view k, v;
        // The first matching key wins; a present key with an empty value returns "" rather than
        // the default.
        if (KeyOf(line, k, v) && SameName(k, key)) {
            return Unquote(v);
        }
    }
    return std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    if (fileName_.empty()) WriteError(fileName_);
    // Names holding these characters would read back differently: a key "a=b" would be read as key
    // "a", and a section "x]y" as section "x".
    if (section.empty() || section.find_first_of("]\r\n") != std::string_view::npos ||
        key.empty() || key.find_first_of("=[\r\n") != std::string_view::npos)
        throw platform::Exception("Invalid settings name: [" + std::string(section) + "] " +
                                  std::string(key));
    // "one\ntwo" is stored as "one".
    size_t lineBreak = value.find_first_of("\r\n");
    if (lineBreak != std::string_view::npos) value = value.substr(0, lineBreak);

    std::vector<std::string> lines;
    if (!ReadLines(fileName_, lines)) {
        // Only a missing file starts empty: a file that exists but cannot be read (no read
        // permission, larger than the cap) is never replaced by one holding only this key.
        struct stat info {};
        // errno is read straight after lstat; only a failure with ENOENT counts as a missing file,
        // and any existing entry, a symbolic link included, makes the write fail.
        if (::lstat(fileName_.c_str(), &info) == 0 || errno != ENOENT) WriteError(fileName_);
        lines.clear();
    }
    std::string newLine = std::string(key) + "=" + std::string(value);

    // Find the first section of the name, the key's line in it, and the section's last
    // non-blank line.
    size_t sectionLine = lines.size();
    size_t keyLine = lines.size();
    size_t lastContent = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (SectionOf(lines[i], name)) {
            // A second header after the matching one ends the scan, so only the first section of
            // the name is changed.
            if (sectionLine != lines.size()) break;
            if (SameName(name, section)) {
                sectionLine = i;
                // Starting at the header puts a new key right below it when the section has no
                // keys yet.
                lastContent = i;
            }
            continue;
        }
        if (sectionLine == lines.size()) continue;
        // Blank lines do not move lastContent, so a new key goes before the blank lines that
        // separate sections: "[A]", "x=1", "", "[B]" gets "y=2" inserted at index 2.
        if (!Trim(lines[i]).empty()) lastContent = i;
        std::string_view k, v;
        if (KeyOf(lines[i], k, v) && SameName(k, key)) {
            keyLine = i;
            break;
        }
    }
    if (keyLine != lines.size()) {
        // The rewritten line takes the plain "key=value" form, dropping the old spacing and
        // quotes.
        lines[keyLine] = newLine;
    } else if (sectionLine != lines.size()) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), newLine);
    } else {
        while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
        if (!lines.empty()) lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(newLine);
    }
    std::string content;
    // Every line ends in "\n", so CRLF line ends of the old file are written back as LF.
    for (const std::string& line : lines) content += line + "\n";
    ReplaceFile(fileName_, content);
}

}  // namespace platform::ui
