// Adding files: resolving masks and paths against BaseDir, the recursive search with its
// attribute rules, exclusion and no-compression masks, the wildcard matcher, stored names, and
// the pending items a batch then writes.
//
// Masks: a relative mask ("*.dat") is resolved under BaseDir and also matched in every subfolder
// when Recurse is set. A mask that begins with "\" (the desk's form, "\design\*.jpg") names a
// path under BaseDir. A mask that begins with "/" is an absolute Linux path when it lies under
// BaseDir or its folder exists; otherwise it too is taken under BaseDir. "\" is read as "/".
// Listings are sorted by name ignoring case, so the order of items never depends on the file
// system. Only regular files are archived; folder symlinks are never followed, so a link cannot
// make the search leave the tree or run in a loop. The whole enumeration of one AddFiles call
// runs under one process-wide lock.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "zip/Tolvarek.h"

namespace zipwriter {

namespace {

// A file with no attribute bits is taken only when the search attributes contain all four of these
// bits.
constexpr std::int32_t kAttrMaskForEmpty = faArchive | faReadOnly | faHidden | faSysFile;

// Created on first use and shared by every archiver in the process; ProcessFileMasks holds it for
// a whole enumeration, so only one enumeration runs at a time.
std::mutex& EnumerationLock() {
    static std::mutex lock;
    return lock;
}

bool HasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// Lexical absolute form of path against folder (path may already be absolute).
std::string FullForm(std::string_view path, std::string_view folder) {
    // An absolute path is only normalised; a relative folder is first placed under the process's
    // current folder.
    if (!path.empty() && path.front() == '/') return ExpandFileName(path);
    std::string joined = IncludeTrailingBackslash(folder);
    if (joined.front() != '/') joined = IncludeTrailingBackslash(CurrentFolder()) + joined;
    joined.append(path);
    return ExpandFileName(joined);
}

// An empty full means there is nothing to search. relative marks a bare mask that is matched by
// name in every folder searched.
struct ResolvedMask {
    std::string full;
    bool relative = false;
    bool unchanged = false;  // an absolute mask taken as it stands
};

ResolvedMask ResolveMask(std::string_view rawMask, std::string_view folder,
                         std::string_view currentFolder) {
    ResolvedMask r;
    // An empty mask returns an empty full, which SearchFiles and MatchesMask read as no match.
    if (rawMask.empty()) return r;
    const std::string f = IncludeTrailingBackslash(ResolvePath(folder, "", currentFolder));
    // Decided before the slashes are converted, because afterwards "\design" and "/design" look
    // the same.
    const bool deskForm = rawMask.front() == '\\';
    const std::string mask = ToSlashes(rawMask);
    if (mask.front() == '/') {
        // "/" alone stands for the folder itself.
        if (mask.size() == 1) {
            r.full = ResolvePath(folder, "", currentFolder);
        } else if (!deskForm && (mask.rfind(f, 0) == 0 || mask[1] == '/' ||
                                 DirectoryExists(ExtractFilePath(ExpandFileName(mask))))) {
            r.full = ExpandFileName(mask);
            r.unchanged = true;
        } else {
            r.full = ExpandFileName(f + mask.substr(1));
        }
        return r;
    }
    // "./x" is taken under the folder and is not relative, so it is not matched again in
    // subfolders.
    if (mask.rfind("./", 0) == 0) {
        r.full = ExpandFileName(f + mask.substr(2));
        return r;
    }
    // A mask with "../" anywhere is expanded against the folder, leaving it, and it too stops
    // being relative.
    if (mask.find("../") != std::string::npos) {
        r.full = ExpandFileName(f + mask);
        return r;
    }
    // A bare mask is joined to the folder without expanding it, so its name part stays as written.
    r.full = f + mask;
    r.relative = true;
    return r;
}

// Compares case-insensitively and then by bytes, for a listing order that never depends on the
// file system.
bool ListingOrder(const std::string& a, const std::string& b) {
    // Example: "a.txt", "b.txt" and "B.txt" sort as a.txt, B.txt, b.txt; names equal when case is
    // ignored fall back to byte order, so the result is fixed.
    const std::string la = WideLowerCase(a), lb = WideLowerCase(b);
    if (la != lb) return la < lb;
    return a < b;
}

struct ListedEntry {
    std::string name;
    bool isFolder = false;   // a real folder (a symlink to a folder is not one)
    bool isRegular = false;  // a regular file, or a symlink to one
    std::uint32_t attributes = 0;
    std::int64_t size = 0;
};

// The entries of a folder, sorted; an unreadable folder lists nothing.
std::vector<ListedEntry> ListFolder(const std::string& folder) {
    std::vector<ListedEntry> entries;
    // An empty folder path means the root.
    DIR* d = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (d == nullptr) return entries;
    while (dirent* e = ::readdir(d)) {
        ListedEntry entry;
        entry.name = e->d_name;
        if (entry.name == "." || entry.name == "..") continue;
        const std::string path = IncludeTrailingBackslash(folder) + entry.name;
        struct stat lst {};
        // lstat does not follow links, so a symlink to a folder is not seen as a folder and is
        // never descended; an entry that vanishes after readdir is skipped.
        if (::lstat(path.c_str(), &lst) != 0) continue;
        if (S_ISDIR(lst.st_mode)) {
            entry.isFolder = true;
        } else {
            struct stat st {};
            // stat follows links: a link to a regular file is kept with its target's size, while
            // dangling links, devices, pipes, sockets and links to folders are dropped.
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            entry.isRegular = true;
            entry.size = st.st_size;
        }
        const std::int64_t attributes = GetAttributes(path);
        // A file whose attributes cannot be read counts as faArchive.
        entry.attributes = attributes < 0 ? faArchive : static_cast<std::uint32_t>(attributes);
        entries.push_back(std::move(entry));
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        return ListingOrder(a.name, b.name);
    });
    return entries;
}

// When case is ignored both texts are upper-cased before conversion; each UTF-16 code unit becomes
// one element, so the matcher compares code units.
std::u32string Decode(std::string_view s, bool upper) {
    const std::u16string wide = Utf8ToUtf16(upper ? WideUpperCase(s) : std::string(s));
    std::u32string out;
    out.reserve(wide.size());
    for (char16_t c : wide) out.push_back(c);
    return out;
}

// Literal characters and "?" advance one element at a time; a "*" that is not last tries every
// start position in the rest of the name through recursion.
bool MatchFrom(const std::u32string& name, std::size_t i, const std::u32string& mask,
               std::size_t j) {
    for (;;) {
        // A "*" that is the last mask element matches any remainder of the name, including an
        // empty one.
        if (mask.size() - j == 1 && mask[j] == U'*') return true;
        // Once the name is used up, the match holds only when the mask is used up too.
        if (i == name.size()) return j == mask.size();
        if (j == mask.size()) return false;
        const char32_t m = mask[j];
        if (m == U'*') {
            // Example: "report.dat" against "*.dat": the "*" tries each start, and the match
            // succeeds at index 6 with ".dat".
            for (std::size_t k = i; k < name.size(); ++k) {
                if (MatchFrom(name, k, mask, j + 1)) return true;
            }
            return false;
        }
        if (m != U'?' && m != name[i]) return false;
        ++i;
        ++j;
    }
}

}  // namespace

// ---- Free helpers ----------------------------------------------------------------------------

bool MatchesWildcard(std::string_view name, std::string_view mask, bool ignoreCase) {
    // "*.*" matches every name, even one with no dot; any other mask goes through the matcher, so
    // "*.dat" needs a literal ".dat".
    if (mask == "*.*") return true;
    return MatchFrom(Decode(name, ignoreCase), 0, Decode(mask, ignoreCase), 0);
}

std::string ResolvePath(std::string_view base, std::string_view name,
                        std::string_view currentFolder) {
    const std::string cur = currentFolder.empty() ? CurrentFolder() : std::string(currentFolder);
    const std::string b = IncludeTrailingBackslash(base.empty() ? cur : ToSlashes(base));
    const std::string n = ToSlashes(name);
    if (!n.empty()) {
        // An absolute name ignores the base and is only normalised.
        if (n.front() == '/') return ExpandFileName(n);
        // A relative name is joined to the base and made absolute against the current folder.
        return FullForm(b + n, cur);
    }
    // With no name, a base that is not an existing folder comes back as given, only with its
    // slashes converted: not absolute and with no trailing slash added.
    if (!base.empty() && !DirectoryExists(FullForm(b, cur))) return ToSlashes(base);
    return IncludeTrailingBackslash(FullForm(b, cur));
}

std::string StoredName(std::string_view path, std::string_view baseFolder, TQXStorePathMode mode,
                       std::string_view currentFolder) {
    const std::string d = IncludeTrailingBackslash(ResolvePath(baseFolder, "", currentFolder));
    std::string p = ResolvePath(d, path, currentFolder);
    // A trailing "/" or "/." is dropped, so that ExtractFileName gives the last part of a path.
    if (!p.empty() && p.back() == '/') p.pop_back();
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) p.pop_back();
    switch (mode) {
        case TQXStorePathMode::spNoPath:
            p = ExtractFileName(p);
            break;
        case TQXStorePathMode::spRelativePath: {
            // Example: with base "/home/u/", "/home/u/docs/a.txt" becomes "docs/a.txt", but
            // "/tmp/a.txt" would give "../../tmp/a.txt", so the full path is kept and becomes
            // "tmp/a.txt" below.
            const std::string r = ExtractRelativePath(d, p);
            if (r.find("../") == std::string::npos) p = r;
            break;
        }
        case TQXStorePathMode::spFullPath:
        case TQXStorePathMode::spFullPathWithDrive:
            break;
    }
    std::size_t start = 0;
    while (start < p.size() && p[start] == '/') ++start;
    return ToSlashes(std::string_view(p).substr(start));
}

// ---- AddFiles --------------------------------------------------------------------------------

void TQXBaseArchiver::AddFiles(const std::string& fileMask, std::int32_t searchAttr,
                               const std::string& exclusionMask) {
    if (!open_) RaiseError(qxeArchiveNotOpen);
    // With spanning, files can be added to an archive that already has items only inside a batch.
    if (spanningMode_ != TQXSpanningMode::smNone && updateDepth_ == 0 &&
        dirManager_->Directory.Count() > 0) {
        RaiseError(qxeMultiVolumeOutsideBatch);
    }
    const std::vector<std::string> masks{fileMask};
    std::vector<std::string> exclusions;
    if (!exclusionMask.empty()) exclusions.push_back(exclusionMask);
    // The archive's own file is excluded by name, and so is the current volume when it has a
    // different name.
    if (!inMemory_ && !FileName.empty()) {
        exclusions.push_back(ResolvePath("", FileName, resolutionFolder_));
    }
    if (!currentVolumeFileName_.empty() &&
        ResolvePath("", currentVolumeFileName_, resolutionFolder_) !=
            ResolvePath("", FileName, resolutionFolder_)) {
        exclusions.push_back(ResolvePath("", currentVolumeFileName_, resolutionFolder_));
    }
    // All items of this call are added in one update; any exception cancels the update before it
    // is rethrown.
    BeginUpdate();
    try {
        ProcessFileMasks(masks, searchAttr, Options.Recurse, false, exclusions);
        EndUpdate();
    } catch (...) {
        CancelUpdate();
        throw;
    }
}

void TQXBaseArchiver::ProcessFileMasks(const std::vector<std::string>& masks,
                                       std::int32_t searchAttr, bool recurse, bool move,
                                       const std::vector<std::string>& exclusions) {
    // Held until the function returns, across every recursive SearchFiles call of the enumeration.
    std::lock_guard<std::mutex> lock(EnumerationLock());
    const std::string saved = resolutionFolder_;
    // resolutionFolder_ gets its previous value back on every exit, including exceptions.
    struct RestoreFolder {
        std::string& slot;
        std::string value;
        ~RestoreFolder() { slot = value; }
    } restore{resolutionFolder_, saved};
    // BaseDir is resolved against the previous folder; when only the root remains and removing the
    // trailing slash leaves nothing, "/" is put back.
    resolutionFolder_ = ExcludeTrailingBackslash(ResolvePath(BaseDir, "", saved));
    if (resolutionFolder_.empty()) resolutionFolder_.assign(1, '/');
    SearchContext context;
    context.searchAttr = searchAttr;
    context.exclusions = exclusions;
    context.move = move;
    context.recurse = recurse;
    // For an archive on disk, its device and inode are recorded so CheckFoundFile can skip it even
    // when it is reached by another name.
    if (auto* file = dynamic_cast<platform::TFileStream*>(stream_.get())) {
        struct stat st {};
        if (::fstat(file->Handle(), &st) == 0) {
            context.hasArchiveId = true;
            context.archiveDevice = static_cast<std::uint64_t>(st.st_dev);
            context.archiveInode = static_cast<std::uint64_t>(st.st_ino);
        }
    }
    const std::string base = IncludeTrailingBackslash(resolutionFolder_);
    // base is the resolution folder and is passed down unchanged, so stored names stay relative to
    // it at every depth.
    for (const auto& mask : masks) SearchFiles(base, base, mask, recurse, context);
}

void TQXBaseArchiver::SearchFiles(const std::string& folder, const std::string& base,
                                  const std::string& mask, bool recurse, SearchContext& context) {
    const ResolvedMask r = ResolveMask(mask, folder, resolutionFolder_);
    if (r.full.empty()) return;
    const std::int32_t attrs = context.searchAttr;
    // The folder bit is ignored for files; a hidden file needs faHidden in the search attributes,
    // and any other file needs one bit in common with them. Example: searchAttr faArchive refuses
    // a file with faArchive|faHidden.
    auto takenFile = [attrs](std::uint32_t entryAttrs) {
        const std::int32_t fileAttrs = attrs & ~static_cast<std::int32_t>(faDirectory);
        if ((entryAttrs & faHidden) != 0 && (fileAttrs & faHidden) == 0) return false;
        return (static_cast<std::int32_t>(entryAttrs) & fileAttrs) != 0 ||
               (entryAttrs == 0 && (attrs & kAttrMaskForEmpty) == kAttrMaskForEmpty);
    };

    // An absolute mask with no wildcard names one entry, which is taken or refused directly
    // without listing its folder.
    if (r.unchanged && !HasWildcard(r.full)) {
        // One named file or folder.
        const std::string path = ExcludeTrailingBackslash(r.full);
        struct stat lst {};
        if (::lstat(path.c_str(), &lst) != 0) return;
        FoundEntry entry;
        entry.name = ExtractFileName(path);
        if (S_ISDIR(lst.st_mode)) {
            // A named folder is taken only when faDirectory was asked for.
            if ((attrs & faDirectory) == 0) return;
            entry.isFolder = true;
            entry.attributes = faDirectory;
        } else {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
            const std::int64_t a = GetAttributes(path);
            entry.attributes = a < 0 ? faArchive : static_cast<std::uint32_t>(a);
            entry.size = st.st_size;
            if (!takenFile(entry.attributes)) return;
        }
        CheckFoundFile(entry, ExtractFilePath(path), base, context);
        return;
    }

    const std::string dir = ExtractFilePath(r.full);
    const std::string pattern = ExtractFileName(r.full);
    const std::vector<ListedEntry> entries = ListFolder(dir);
    for (const auto& e : entries) {
        // Only regular files whose attributes are taken and whose name matches the pattern,
        // ignoring case, are passed on.
        if (!e.isRegular || !takenFile(e.attributes)) continue;
        if (!MatchesWildcard(e.name, pattern, true)) continue;
        CheckFoundFile(FoundEntry{e.name, false, e.attributes, e.size}, dir, base, context);
    }
    // Folders are looked at only when they are asked for or when the search recurses.
    if ((attrs & faDirectory) == 0 && !recurse) return;

    std::string d = dir;
    // For a relative mask, when the resolved folder of the mask does not contain the searched
    // folder's path, subfolders are listed from the searched folder instead.
    if (r.relative && ResolvePath(d, "", resolutionFolder_).find(folder) == std::string::npos) {
        d = IncludeTrailingBackslash(folder);
    }
    const std::string slashMask = ToSlashes(mask);
    // The listing made above is reused when the subfolders are in the same folder.
    const std::vector<ListedEntry> folders = d == dir ? entries : ListFolder(d);
    for (const auto& e : folders) {
        if (!e.isFolder) continue;
        const std::string path = d + e.name;
        // An excluded folder is skipped with everything beneath it.
        if (MatchesAny(path, context.exclusions, true)) continue;
        if ((attrs & faDirectory) != 0 &&
            (MatchesWildcard(path, r.full, true) || MatchesWildcard(path + ".", r.full, true))) {
            // A folder that is taken is searched with the name part of the mask and with recursion
            // forced on, so all its matching contents come with it; it is not searched again
            // below.
            if (CheckFoundFile(FoundEntry{e.name, true, e.attributes | faDirectory, 0}, d, base,
                               context)) {
                SearchFiles(path, base, ExtractFileName(slashMask), true, context);
            }
            continue;
        }
        if (!recurse) continue;
        // A mask with a folder part descends only when it has wildcards, and then with its name
        // part only; a bare mask descends unchanged.
        if (slashMask.find('/') != std::string::npos) {
            if (HasWildcard(mask)) SearchFiles(path, base, pattern, recurse, context);
        } else {
            SearchFiles(path, base, mask, recurse, context);
        }
    }
}

bool TQXBaseArchiver::CheckFoundFile(const FoundEntry& entry, const std::string& folder,
                                     const std::string& base, SearchContext& context) {
    const std::string p = IncludeTrailingBackslash(ResolvePath(folder, "", resolutionFolder_));
    // Folders get a trailing "/", which is how folder exclusion masks are written.
    const std::string path = p + entry.name + (entry.isFolder ? "/" : "");
    if (MatchesAny(path, context.exclusions, entry.isFolder)) return false;
    // The archive itself is skipped by device and inode, which also covers a hard link to it or a
    // path through a symlink.
    if (!entry.isFolder && context.hasArchiveId) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 &&
            static_cast<std::uint64_t>(st.st_dev) == context.archiveDevice &&
            static_cast<std::uint64_t>(st.st_ino) == context.archiveInode) {
            return false;
        }
    }
    AddFoundFile(path, base, entry, context);
    // True means the entry passed the exclusions; the confirm handler or AddItem may still have
    // declined it, but the caller still descends into a folder.
    return true;
}

void TQXBaseArchiver::AddFoundFile(const std::string& path, const std::string& base,
                                   const FoundEntry& entry, SearchContext& context) {
    bool confirm = true;
    // The handler may set confirm to false to skip the entry.
    DoOnConfirmProcessFile(
        path, context.move ? TQXProcessOperation::poMove : TQXProcessOperation::poAdd, confirm);
    if (!confirm) return;
    const std::int32_t index = AddItem(path, base);
    if (index < 0) return;
    TDirItem& item = dirManager_->Directory.ItemAt(index);
    if (context.move) item.Operation = TQXProcessOperation::poMove;
    // Items matching a no-compression mask are stored with method 0.
    if (MatchesAny(path, noCompressionMasks_, entry.isFolder)) {
        item.CompressionMode = 0;
        item.Header.Method = 0;
        item.ActualMethod = 0;
    }
    const auto size = static_cast<std::uint64_t>(entry.isFolder ? 0 : entry.size);
    // At kMax32 bytes or more, or when Zip64 is always on, the header size holds kMax32 and the
    // real size goes to UncompressedSize64.
    if (size >= kMax32 || Zip64Mode == TZip64Mode::zmAlways) {
        item.Zip64 = true;
        item.Header.UncompressedSize = kMax32;
        item.UncompressedSize64 = size;
    } else {
        item.Header.UncompressedSize = static_cast<std::uint32_t>(size);
    }
}

std::int32_t TQXBaseArchiver::AddItem(const std::string& path, const std::string& base) {
    // A name on disk that is not UTF-8 would make the archive unreadable to strict readers.
    std::string name = FileNameToUtf8(StoredName(path, base, Options.StorePath, resolutionFolder_));
    const bool isFolder = DirectoryExists(path);
    // Folder names end in "/".
    if (isFolder && !name.empty() && name.back() != '/') name.push_back('/');
    const std::int64_t attributes = GetAttributes(path);
    std::int32_t attr = attributes < 0 ? static_cast<std::int32_t>(faArchive)
                                       : static_cast<std::int32_t>(attributes);
    std::string comment;
    // The handler may change the name, the attributes and the comment; a name it empties skips the
    // file.
    DoOnStoreFile(name, attr, path, comment);
    // An item without a name could never be extracted.
    if (name.empty()) return -1;

    TQXDirArray& dir = dirManager_->Directory;
    // A name already in the archive is replaced only when the overwrite mode allows it.
    std::int32_t index = dir.FindName(name);
    TQXProcessOperation operation = TQXProcessOperation::poAdd;
    if (index >= 0) {
        const TDirItem& old = dir.ItemAt(index);
        bool replace = false;
        switch (Options.OverwriteMode) {
            case TQXOverwriteMode::omPrompt: {
                std::string dest = old.StoredName;
                // In prompt mode the answer defaults to no; only the handler can allow the
                // overwrite.
                bool confirm = false;
                DoOnConfirmOverwrite(path, dest, confirm);
                replace = confirm;
                break;
            }
            case TQXOverwriteMode::omAlways:
                replace = true;
                break;
            case TQXOverwriteMode::omNever:
                replace = false;
                break;
            case TQXOverwriteMode::omIfNewer:
            case TQXOverwriteMode::omIfOlder: {
                // The DOS date goes in the high 16 bits and the time in the low 16, so the value
                // compares directly with the file age, which InitNewItem also reads as a DOS date
                // and time.
                const std::int64_t itemAge =
                    (static_cast<std::int64_t>(old.Header.Date) << 16) | old.Header.Time;
                const std::int64_t fileAge = FileAge(path);
                // If newer: the file must be newer than the item, so a file age of -1 never
                // replaces. If older: the file age must be valid and older than the item.
                replace = Options.OverwriteMode == TQXOverwriteMode::omIfNewer
                              ? itemAge < fileAge
                              : (fileAge >= 0 && itemAge > fileAge);
                break;
            }
        }
        if (!replace) return -1;
        // An item that this batch added stays an addition; one from before becomes an update.
        operation = old.Pending && old.Operation == TQXProcessOperation::poAdd
                        ? TQXProcessOperation::poAdd
                        : TQXProcessOperation::poUpdate;
    } else {
        // A new name gets a slot appended at the end of the directory.
        index = dir.Count();
        dir.SetCount(index + 1);
    }
    TDirItem& item = dir.ItemAt(index);
    // InitNewItem clears the item, so the old stored name is put back for SetName to move the name
    // index from the old name to the new one.
    const std::string oldName = item.StoredName;
    InitNewItem(item, path, name, isFolder, static_cast<std::uint32_t>(attr));
    item.StoredName = oldName;  // the name index still holds the old name
    item.Operation = operation;
    dir.SetName(index, name);
    TDirItem& named = dir.ItemAt(index);
    named.Comment = comment;
    // The comment length is capped to the 16-bit header field; the comment itself is kept whole.
    named.Header.CommentLength =
        static_cast<std::uint16_t>(std::min<std::size_t>(comment.size(), kMax16));
    return index;
}

void TQXBaseArchiver::InitNewItem(TDirItem& item, const std::string& path, const std::string& name,
                                  bool isFolder, std::uint32_t attributes) {
    item = TDirItem{};
    const std::int64_t age = FileAge(path);
    // Uses the file's time, or the current time when the file time cannot be read.
    const std::uint32_t dos =
        age >= 0 ? static_cast<std::uint32_t>(age) : DateTimeToDosDateTime(std::time(nullptr));
    item.StoredName = name;
    item.Pending = true;
    item.Password = password_;
    item.SourcePath = path;
    // Folders are never compressed.
    item.CompressionMode = static_cast<std::uint8_t>(isFolder ? 0 : compressionMode_);
    TDirHeader& h = item.Header;
    h.Method = static_cast<std::uint16_t>(compressionMethod_);
    item.ActualMethod = h.Method;
    h.Signature = kCentralHeaderSignature;
    h.VersionNeeded = Options.OEMFileNames ? kVersionOem : kVersionAnsi;
    h.VersionMadeBy = h.VersionNeeded;
    // Only the encryption flag is set, when a password is present.
    h.Flags = password_.empty() ? 0 : kFlagEncrypted;
    // The DOS value is split: the low 16 bits give the time and the high 16 the date.
    h.Time = static_cast<std::uint16_t>(dos & 0xFFFF);
    h.Date = static_cast<std::uint16_t>(dos >> 16);
    h.CRC32 = kMax32;
    h.CompressedSize = 0;
    h.UncompressedSize = 0;
    // The name length is capped at the 16-bit header field.
    h.NameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), kMax16));
    h.ExternalAttributes = attributes;
    h.LocalHeaderOffset = 0;
    // Folders are stored with CRC 0, and their flags are only kFlagFolder, which replaces the
    // encryption flag.
    if (isFolder) {
        h.Method = 0;
        item.ActualMethod = 0;
        h.CRC32 = 0;
        h.Flags = kFlagFolder;
    }
}

bool TQXBaseArchiver::MatchesAny(const std::string& name, const std::vector<std::string>& masks,
                                 bool isFolder) const {
    for (const auto& mask : masks) {
        if (MatchesMask(name, mask, isFolder)) return true;
    }
    return false;
}

bool TQXBaseArchiver::MatchesMask(const std::string& name, const std::string& mask,
                                  bool isFolder) const {
    // "*.*" excludes or matches everything.
    if (mask == "*.*") return true;
    std::string n = ToSlashes(name);
    std::string m = mask;
    // A folder name gets a trailing "/", and so does its mask unless it ends in "*" or a
    // separator, so the mask "build" matches the folder "build/".
    if (isFolder) {
        n = IncludeTrailingBackslash(n);
        if (!m.empty() && m.back() != '*' && m.back() != '/' && m.back() != '\\') m.push_back('/');
    }
    const ResolvedMask r = ResolveMask(m, resolutionFolder_, resolutionFolder_);
    if (r.full.empty()) return false;
    // A relative mask is matched against the path relative to the resolution folder.
    if (r.relative) {
        std::string rel = ExtractRelativePath(
            IncludeTrailingBackslash(ResolvePath(resolutionFolder_, "", resolutionFolder_)), n);
        std::string pattern = ExtractFileName(r.full);
        if (ToSlashes(m).find('/') == std::string::npos ||
            (isFolder && ToSlashes(m).find('/') == m.size() - 1)) {
            rel = ExtractFileName(rel);
        }
        if (rel.empty()) rel = ExtractFileName(ExcludeTrailingBackslash(n));
        // A folder mask ending in "/" has an empty file part, so its last folder name is used as
        // the pattern.
        if (isFolder && pattern.empty())
            pattern = ExtractFileName(ExcludeTrailingBackslash(r.full));
        return MatchesWildcard(rel, pattern, true);
    }
    // An absolute mask matches the whole path only when the folders are the same, ignoring case.
    if (WideLowerCase(ExtractFilePath(n)) == WideLowerCase(ExtractFilePath(r.full))) {
        return MatchesWildcard(n, r.full, true);
    }
    if (ExtractFileName(r.full) == "*.*") {
        return WideLowerCase(ExtractFilePath(n)).rfind(WideLowerCase(ExtractFilePath(r.full)), 0) ==
               0;
    }
    return false;
}

}  // namespace zipwriter
