// The log of what an operation did to a folder on the disk: every write, cut, name step and
// flush the engine made under the folder (told by the engine's disk recorder, DiskSteps.h), in
// order and with the bytes, and the points where a statement returned to its caller.
//
// Files are told apart by numbers of the log's own: the files found at the start are numbered
// first, and every file made later gets the next number, even where the system gives it the
// inode of a file deleted before. Steps on files that never had a name under the folder (the
// engine's nameless spill files, the temporary folder) are left out; a step under the folder
// that the log cannot place (a rename into it of a file it does not know) is counted
// (Unplaced), so a test can refuse a log that is not whole.
//
// The caller guarantees: the folder is flat (the engine makes no folders in a database folder),
// named by an absolute path, and nothing else writes to it while the log records.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/DiskSteps.h"

namespace powerloss {

enum class TOpKind : std::uint8_t {
    Write,        // File, Offset, Bytes
    Cut,          // File, Offset: the new length
    Create,       // File made under the name Path
    Rename,       // Path to Target
    Link,         // Target made a second name of Path's file
    Unlink,       // Path
    FlushFile,    // File
    FlushFolder,  // the folder
    Returned,     // a statement returned (no disk step)
    Committed,    // an intermediate commit of the running statement returned (no disk step)
};

// Path is the file's name also for a write, a cut or a flush (one of its names then).
struct TDiskOp {
    TOpKind Kind = TOpKind::Write;
    int File = -1;
    std::string Path = {};
    std::string Target = {};
    std::int64_t Offset = 0;
    std::vector<std::uint8_t> Bytes = {};
};

using TBytes = std::vector<std::uint8_t>;

// What a folder holds: each name (a file name in the folder) and the file it leads to, and
// each file's bytes. Names of one file are hard links of it.
struct TFolderImage {
    std::map<std::string, int> Names;
    std::map<int, TBytes> Files;
};

// Two images hold the same names, the same bytes under each, and the same names together as
// links of one file (whatever the files' numbers).
bool SameFolderImage(const TFolderImage& a, const TFolderImage& b);
// A digest of what SameFolderImage compares.
std::string FolderImageKey(const TFolderImage& image);

// The regular files of the folder as they are now, numbered from 0 in name order (names of
// one file share its number); with inodes, each file's device and inode by number.
TFolderImage ReadFolderImage(const std::string& folder,
                             std::map<int, std::pair<dev_t, ino_t>>* inodes = nullptr);
// Empties the folder and writes the image into it, names of one file as hard links.
void WriteFolderImage(const TFolderImage& image, const std::string& folder);

class TDiskLog {
  public:
    // The folder's content now is the start of the log, all of it on the disk.
    explicit TDiskLog(std::string folder);
    ~TDiskLog();
    TDiskLog(const TDiskLog&) = delete;
    TDiskLog& operator=(const TDiskLog&) = delete;

    // Sets the engine's disk recorder to this log, or clears it.
    void Record();
    void StopRecording();
    void NoteReturned();

    const TFolderImage& StartImage() const { return start_; }
    const std::vector<TDiskOp>& Ops() const { return ops_; }
    int Unplaced() const { return unplaced_; }

  private:
    void Take(const engine::storage::TDiskStep& step);
    // The name relative to the folder, or "" for a path outside it; the folder itself is ".".
    std::string Relative(std::string_view path) const;
    // The log's number of the open file, -1 for a file it does not know.
    int FileOf(int handle) const;
    // The log's number of a file made now under name (handle -1: looked up by the name).
    int NewFile(const std::string& name, int handle);

    std::string folder_;
    TFolderImage start_;
    std::vector<TDiskOp> ops_;
    std::map<std::string, int> names_;
    std::map<std::pair<dev_t, ino_t>, int> byInode_;
    int nextFile_ = 0;
    int unplaced_ = 0;
    bool recording_ = false;
};

}  // namespace powerloss
