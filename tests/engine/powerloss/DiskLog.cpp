// The log of an operation's disk steps under one folder (see DiskLog.h).
#include "tests/engine/powerloss/DiskLog.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/storage/Digest.h"

namespace powerloss {

namespace {

using engine::storage::TDiskStep;
using engine::storage::TDiskStepKind;

// For each name, the first name (in name order) of the file it leads to.
std::map<std::string, std::string> FirstNames(const TFolderImage& image) {
    std::map<int, std::string> first;
    for (const auto& [name, file] : image.Names) first.emplace(file, name);
    std::map<std::string, std::string> result;
    for (const auto& [name, file] : image.Names) result[name] = first[file];
    return result;
}

const TBytes& BytesOf(const TFolderImage& image, int file) {
    static const TBytes kNone;
    const auto it = image.Files.find(file);
    return it == image.Files.end() ? kNone : it->second;
}

std::string Collapsed(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

bool SameFolderImage(const TFolderImage& a, const TFolderImage& b) {
    if (a.Names.size() != b.Names.size()) return false;
    if (FirstNames(a) != FirstNames(b)) return false;
    for (const auto& [name, file] : a.Names) {
        const auto other = b.Names.find(name);
        if (other == b.Names.end() || BytesOf(a, file) != BytesOf(b, other->second)) return false;
    }
    return true;
}

std::string FolderImageKey(const TFolderImage& image) {
    using namespace engine::storage;
    TMD5Context context;
    MD5Init(context);
    const std::map<std::string, std::string> first = FirstNames(image);
    for (const auto& [name, file] : image.Names) {
        const TBytes& bytes = BytesOf(image, file);
        const TMD5Digest content = MD5Buffer(bytes.data(), bytes.size());
        const std::string& linked = first.at(name);
        MD5Update(context, name.data(), name.size() + 1);
        MD5Update(context, linked.data(), linked.size() + 1);
        MD5Update(context, content.data(), content.size());
    }
    TMD5Digest digest;
    MD5Final(context, digest);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

TFolderImage ReadFolderImage(const std::string& folder,
                             std::map<int, std::pair<dev_t, ino_t>>* inodes) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st {};
            if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    TFolderImage image;
    std::map<std::pair<dev_t, ino_t>, int> numbers;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        const std::pair<dev_t, ino_t> inode{st.st_dev, st.st_ino};
        const auto [it, made] = numbers.emplace(inode, static_cast<int>(numbers.size()));
        image.Names[name] = it->second;
        if (!made) continue;
        std::ifstream in(path, std::ios::binary);
        image.Files[it->second] = TBytes(std::istreambuf_iterator<char>(in), {});
        if (inodes != nullptr) (*inodes)[it->second] = inode;
    }
    return image;
}

void WriteFolderImage(const TFolderImage& image, const std::string& folder) {
    for (const auto& [name, file] : ReadFolderImage(folder).Names) {
        ::unlink((folder + "/" + name).c_str());
    }
    std::map<int, std::string> written;
    for (const auto& [name, file] : image.Names) {
        const std::string path = folder + "/" + name;
        const auto done = written.find(file);
        if (done != written.end()) {
            if (::link(done->second.c_str(), path.c_str()) != 0) {
                throw std::runtime_error("cannot link " + path);
            }
            continue;
        }
        const TBytes& bytes = BytesOf(image, file);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
        written[file] = path;
    }
}

TDiskLog::TDiskLog(std::string folder) : folder_(Collapsed(folder)) {
    std::map<int, std::pair<dev_t, ino_t>> inodes;
    start_ = ReadFolderImage(folder_, &inodes);
    names_ = start_.Names;
    for (const auto& [file, inode] : inodes) byInode_[inode] = file;
    nextFile_ = static_cast<int>(inodes.size());
}

TDiskLog::~TDiskLog() {
    StopRecording();
}

void TDiskLog::Record() {
    recording_ = true;
    engine::storage::SetDiskRecorder([this](const TDiskStep& step) { Take(step); });
}

void TDiskLog::StopRecording() {
    if (!recording_) return;
    engine::storage::SetDiskRecorder({});
    recording_ = false;
}

void TDiskLog::NoteReturned() {
    ops_.push_back({.Kind = TOpKind::Returned});
}

std::string TDiskLog::Relative(std::string_view path) const {
    const std::string full = Collapsed(path);
    if (full == folder_) return ".";
    if (full.size() <= folder_.size() + 1 || full.compare(0, folder_.size(), folder_) != 0 ||
        full[folder_.size()] != '/') {
        return {};
    }
    std::string name = full.substr(folder_.size() + 1);
    return name.find('/') == std::string::npos ? name : std::string();
}

int TDiskLog::FileOf(int handle) const {
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0) return -1;
    const auto it = byInode_.find({st.st_dev, st.st_ino});
    return it == byInode_.end() ? -1 : it->second;
}

int TDiskLog::NewFile(const std::string& name, int handle) {
    struct stat st {};
    const bool found = handle >= 0 ? ::fstat(handle, &st) == 0
                                   : ::lstat((folder_ + "/" + name).c_str(), &st) == 0;
    if (!found) return -1;
    const std::pair<dev_t, ino_t> inode{st.st_dev, st.st_ino};
    const auto known = names_.find(name);
    const auto same = byInode_.find(inode);
    // An open with O_CREAT of a name that already leads to the file: no new file.
    if (known != names_.end() && same != byInode_.end() && same->second == known->second) {
        return -1;
    }
    const int file = nextFile_++;
    byInode_[inode] = file;
    return file;
}

void TDiskLog::Take(const TDiskStep& step) {
    TDiskOp op;
    // A file whose last name goes is forgotten: its inode may come back for another file.
    const auto dropName = [this](const std::string& name) {
        const auto it = names_.find(name);
        if (it == names_.end()) return false;
        const int file = it->second;
        names_.erase(it);
        const bool named = std::any_of(names_.begin(), names_.end(),
                                       [file](const auto& entry) { return entry.second == file; });
        if (!named) {
            std::erase_if(byInode_, [file](const auto& entry) { return entry.second == file; });
        }
        return true;
    };
    switch (step.Kind) {
        case TDiskStepKind::Write:
        case TDiskStepKind::Cut:
        case TDiskStepKind::FlushFile:
            op.File = FileOf(step.Handle);
            if (op.File < 0) return;
            // The file's name now, for a reader of the log.
            for (const auto& [name, file] : names_) {
                if (file == op.File) {
                    op.Path = name;
                    break;
                }
            }
            op.Kind = step.Kind == TDiskStepKind::Write ? TOpKind::Write
                      : step.Kind == TDiskStepKind::Cut ? TOpKind::Cut
                                                        : TOpKind::FlushFile;
            op.Offset = step.Offset;
            op.Bytes.assign(step.Bytes.begin(), step.Bytes.end());
            break;
        case TDiskStepKind::Create: {
            op.Path = Relative(step.Path);
            if (op.Path.empty() || op.Path == ".") return;
            op.File = NewFile(op.Path, step.Handle);
            if (op.File < 0) return;
            if (names_.count(op.Path) != 0) dropName(op.Path);
            names_[op.Path] = op.File;
            op.Kind = TOpKind::Create;
            break;
        }
        case TDiskStepKind::Rename:
        case TDiskStepKind::Link: {
            op.Path = Relative(step.Path);
            op.Target = Relative(step.Target);
            const bool inside = !op.Path.empty() && op.Path != ".";
            const bool intoInside = !op.Target.empty() && op.Target != ".";
            if (!inside && !intoInside) return;
            const auto from = names_.find(op.Path);
            if (!inside || !intoInside || from == names_.end()) {
                // Out of the folder: the name goes as by an unlink; into it from outside: not
                // placed (the engine moves nothing in from elsewhere).
                if (inside && !intoInside && step.Kind == TDiskStepKind::Rename && dropName(op.Path)) {
                    op.Kind = TOpKind::Unlink;
                    op.Target.clear();
                    break;
                }
                ++unplaced_;
                return;
            }
            const int file = from->second;
            const auto target = names_.find(op.Target);
            // A rename onto another name of the same file changes nothing.
            if (target != names_.end() && target->second == file) return;
            dropName(op.Target);
            names_[op.Target] = file;
            if (step.Kind == TDiskStepKind::Rename) names_.erase(op.Path);
            op.Kind = step.Kind == TDiskStepKind::Rename ? TOpKind::Rename : TOpKind::Link;
            op.File = file;
            break;
        }
        case TDiskStepKind::Unlink:
            op.Path = Relative(step.Path);
            if (op.Path.empty() || op.Path == ".") return;
            if (!dropName(op.Path)) {
                ++unplaced_;
                return;
            }
            op.Kind = TOpKind::Unlink;
            break;
        case TDiskStepKind::FlushFolder:
            if (Relative(step.Path) != ".") return;
            op.Kind = TOpKind::FlushFolder;
            break;
        case TDiskStepKind::Committed:
            op.Kind = TOpKind::Committed;
            break;
    }
    ops_.push_back(std::move(op));
}

}  // namespace powerloss
