// A trace of the engine's disk steps (DiskSteps.h) for tests: every write, cut, name step and
// flush, in order, under the name of its file, while the trace lives; and checks of the orders a
// power loss needs (what reaches the disk before what).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/DiskSteps.h"

namespace engine::storage::storagetest {

// The disk steps of the engine (DiskSteps.h) under the names of their files, in order, while
// alive: what reaches the disk before what.
class TDiskTrace {
  public:
    struct TEvent {
        TDiskStepKind Kind;
        std::string File;  // the file's name in its folder; the folder's for a folder flush
        std::int64_t Offset;
        std::vector<std::uint8_t> Bytes;
    };
    TDiskTrace() {
        SetDiskRecorder([this](const TDiskStep& step) {
            std::string path(step.Path);
            if (step.Handle >= 0 && step.Kind != TDiskStepKind::Create) {
                char target[4096] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(step.Handle);
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                path.assign(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
            events.push_back({step.Kind, std::filesystem::path(path).filename().string(), step.Offset,
                              {step.Bytes.begin(), step.Bytes.end()}});
        });
    }
    ~TDiskTrace() { SetDiskRecorder({}); }
    TDiskTrace(const TDiskTrace&) = delete;
    TDiskTrace& operator=(const TDiskTrace&) = delete;

    // Checks a flushing write-back of the table whose files are named (paths; only their names
    // count): its journal, written and flushed (and its folder, when the journal was made), is
    // on the disk before any byte of a table file is written or cut, also before each later
    // table write that follows a journal write; every table file written is flushed after its
    // last write; then the journal's head is made void and that flushed. Names the failing step.
    std::string CheckJournalledFlush(const std::vector<std::string>& files) const {
        std::vector<std::string> names;
        for (const std::string& file : files) names.push_back(std::filesystem::path(file).filename().string());
        const std::string journal = std::filesystem::path(names.front()).replace_extension(".jnl").string();
        bool journalWritten = false;
        bool journalDirty = false;
        bool journalNamed = true;
        bool tableWritten = false;
        bool voided = false;
        bool voidFlushed = false;
        std::map<std::string, bool> dirty;
        for (const TEvent& e : events) {
            const bool data = e.Kind == TDiskStepKind::Write || e.Kind == TDiskStepKind::Cut;
            if (e.Kind == TDiskStepKind::FlushFolder) {
                journalNamed = true;
            } else if (e.File == journal) {
                // The head overwritten with zeros (a head is never written starting so).
                const bool voids = e.Kind == TDiskStepKind::Write && e.Offset == 0 &&
                                   e.Bytes.size() >= 8 &&
                                   std::all_of(e.Bytes.begin(), e.Bytes.end(),
                                               [](std::uint8_t b) { return b == 0; });
                if (e.Kind == TDiskStepKind::Create) journalNamed = false;
                if (voids && tableWritten) {
                    for (const auto& [file, unflushed] : dirty) {
                        if (unflushed) return file + ": not flushed before the commit point";
                    }
                    voided = true;
                } else if (data) {
                    journalWritten = true;
                    journalDirty = true;
                }
                if (e.Kind == TDiskStepKind::FlushFile) {
                    journalDirty = false;
                    if (voided) voidFlushed = true;
                }
            } else if (std::find(names.begin(), names.end(), e.File) != names.end()) {
                if (data) {
                    if (voided) return e.File + ": written after the commit point";
                    if (!journalWritten) return e.File + ": written without a journal";
                    if (journalDirty) return e.File + ": written before the journal was flushed";
                    if (!journalNamed) {
                        return e.File + ": written before the journal's folder was flushed";
                    }
                    tableWritten = true;
                    dirty[e.File] = true;
                }
                if (e.Kind == TDiskStepKind::FlushFile) dirty[e.File] = false;
            }
        }
        if (!tableWritten) return "no table file written";
        if (!voided) return "the journal was not made void";
        if (!voidFlushed) return "the void journal was not flushed";
        return {};
    }

    // Checks the name steps of a step that makes, renames, moves or deletes table files: each
    // reaches the disk (a flush of the folder follows it) before the trace ends, and a mark of a
    // temporary table ("*.tmk"), once made, is written and flushed with its folder before any
    // other name step follows it. Deletions that may stay unflushed: a journal's (its void head
    // reached the disk), a mark's, and those of a marked temporary table's files (the next open
    // deletes them again while the mark, deleted after them, stands). Names the failing step.
    std::string CheckNamesFlushed() const {
        std::string unflushed;
        // Per mark made in the trace: written, flushed, and named on the disk.
        struct TMark {
            bool Written = false;
            bool Flushed = false;
            bool Named = false;
        };
        std::map<std::string, TMark> marks;
        std::vector<std::string> marked;  // the temporary tables' names, "<name>."
        for (const TEvent& e : events) {
            const bool name = e.Kind == TDiskStepKind::Create || e.Kind == TDiskStepKind::Rename ||
                              e.Kind == TDiskStepKind::Link || e.Kind == TDiskStepKind::Unlink;
            if (e.Kind == TDiskStepKind::FlushFolder) {
                unflushed.clear();
                for (auto& [file, mark] : marks) mark.Named = mark.Named || mark.Flushed;
                continue;
            }
            if (e.File.ends_with(".tmk")) {
                TMark& mark = marks[e.File];
                if (e.Kind == TDiskStepKind::Create) {
                    mark = {};
                    marked.push_back(e.File.substr(0, e.File.size() - 3));
                }
                if (e.Kind == TDiskStepKind::Write) mark.Written = true;
                if (e.Kind == TDiskStepKind::FlushFile && mark.Written) mark.Flushed = true;
                if (e.Kind == TDiskStepKind::Unlink) marks.erase(e.File);
                continue;
            }
            if (!name) continue;
            for (const auto& [file, mark] : marks) {
                if (!mark.Named) return e.File + ": a name step before the mark " + file +
                                        " was on the disk";
            }
            const bool temporary = std::any_of(marked.begin(), marked.end(), [&](const auto& stem) {
                return e.File.starts_with(stem);
            });
            if (e.Kind != TDiskStepKind::Unlink || !(e.File.ends_with(".jnl") || temporary)) {
                unflushed = e.File;
            }
        }
        if (!unflushed.empty()) return unflushed + ": a name step not on the disk at the end";
        return {};
    }

    std::vector<TEvent> events;
};

}  // namespace engine::storage::storagetest
