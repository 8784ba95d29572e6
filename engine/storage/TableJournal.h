// The commit journal of a table: what the table's writes overwrite, kept in a file beside the
// table before it is overwritten, so that a writer killed part-way leaves a table that the next
// user puts back as it was.
//
// A write period starts at the first write to the table's files after the last commit point and
// ends at the next one (the end of a successful write-back of the table's caches: a shared
// cursor's operation, an exclusive cursor's close, a transaction's commit). At its first write the
// journal is made, holding the sizes of the table's three files; before every write of the period
// the bytes it overwrites that the files held at the start are appended to it (each range once).
// At the commit point the journal is deleted. A journal found by the next user of the table
// (at its open, or when the data header's change counter moved under a table lock) means its
// writer stopped within a period: the user puts the kept bytes back (newest first), cuts the
// files to their old sizes and deletes the journal, under the table's write lock.
//
// The file (all integers little-endian):
//   head:  "VLTJRN02", u32 head length H, i64 size of the data, index and BLOB file (-1: none),
//          u64 the period's number (new for every period), u16 length of the name of the
//          transaction's group journal (0: none) and the name, u32 CRC-32 of the bytes before it.
//   entry: u8 file (0 data, 1 index, 2 BLOB), i64 offset, u32 count, the count bytes, and u32
//          CRC-32 of everything before it in the entry, started from the CRC-32 of the period's
//          number (the u64 as stored), so that an entry checks only under its own period's head.
// A head that does not check means no table byte was written yet; the entries are read up to the
// first one that does not check (a writer killed while appending it never wrote what it keeps;
// an entry of an earlier period left in a file taken up again never checks). A journal of the
// older layout ("VLTJRN01": no period number, entries checked from 0) is still put back.
// A journal is input: only what a writer of the engine makes is obeyed. A head whose group name
// is not one the engine gives ("group", six letters or digits, ".jgr"; a name alone in the
// current layout) is read as a head that does not check, and the file it names is never
// touched. An entry ends within its file's size in the head (the writer keeps only bytes the file
// held at the start), else the entries end before it. A replay cuts a file back to its size in
// the head but makes it longer only as far as the kept bytes reach on from its present end
// without a gap (what a cut within the period took away), so that no head makes a file grow by
// more than the journal holds. A journal name taken by something that is not a regular file (a
// pipe, a folder) is never opened for waiting nor removed: the replay raises the read error.
//
// A transaction over several tables also writes a group journal ("*.jgr" in the folder): its file
// name (without the folder) stands in each table's journal while the tables commit one after
// another, and deleting it is the transaction's commit point. The group journal is looked for
// beside the table journal (a head of an older version holds a whole path: its name part is
// taken), so a folder moved or copied after a crash is put back as in place. A table journal
// that names a group journal that is gone belongs to a transaction that committed whole: it is
// deleted without being replayed.
//
// Flushing periods (the caller passes sync) make the journal durable (fdatasync, and the folder
// for a new journal) before the table is overwritten, so that a power loss finds the journal
// too, and make their commit point durable (Finish with durable: the void head flushed) before
// they return.
//
// The caller guarantees: the table's write lock (or exclusive use) is held across a period and
// while a journal is replayed; all calls come from the table object's thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/BufferCache.h"

namespace engine::storage {

inline constexpr std::string_view kJournalExtension = ".jnl";
inline constexpr std::string_view kGroupJournalExtension = ".jgr";

class TTableJournal {
  public:
    TTableJournal() = default;
    // Closes the journal without deleting it: a period cut short stays recoverable.
    ~TTableJournal();
    TTableJournal(const TTableJournal&) = delete;
    TTableJournal& operator=(const TTableJournal&) = delete;

    // The journal's full engine name; empty switches journalling off (memory and temporary
    // tables). Only between periods.
    void SetFileName(std::string name);
    const std::string& FileName() const noexcept { return name_; }
    bool Enabled() const noexcept { return !name_.empty(); }
    // A period is running (the journal file exists and is open here).
    bool Active() const noexcept { return fd_ >= 0; }
    // A period is running whose journal, as kept so far, is on the disk (its name too).
    bool Durable() const noexcept { return Active() && synced_ && folderSynced_; }
    // The name of the group journal the next period's head names (empty: none).
    void SetGroupName(std::string name) { group_ = std::move(name); }
    const std::string& GroupName() const noexcept { return group_; }

    // Before a write of n bytes at offset to files[which]: starts the period when none runs
    // (taking the files' sizes) and keeps what the write overwrites, once per range. With sync
    // the journal is durable before this returns. Raises KESTRA_WRITEERR (naming table) when the
    // journal cannot be written; the write must not happen then.
    void BeforeWrite(const std::array<TEngineFile*, 3>& files, int which, std::int64_t offset,
                     std::int32_t n, bool sync, std::string_view table);
    // BeforeWrite for several ranges of one file, kept with one write of the journal.
    void BeforeWrites(const std::array<TEngineFile*, 3>& files, int which,
                      const std::vector<std::pair<std::int64_t, std::int32_t>>& ranges, bool sync,
                      std::string_view table);
    // Before files[which] is cut at size: keeps what the cut takes away.
    void BeforeTruncate(const std::array<TEngineFile*, 3>& files, int which, std::int64_t size,
                        bool sync, std::string_view table);
    // True when the period started with this call's BeforeWrite: the caller may move the data
    // header's change counter before its first write.
    bool JustStarted() const noexcept { return justStarted_; }
    // Makes everything kept so far durable.
    void Sync(std::string_view table);
    // The commit point: deletes the journal. Raises KESTRA_WRITEERR when it cannot be deleted
    // (the period then stays open). With keepFile (the next period is near: a transaction's
    // intermediate commit, a shared table's operation) the journal's head is made void instead
    // (overwritten with zeros) and the file stays open, so that the next period writes its head
    // into the same file rather than making a new one: a head that does not check is read by
    // every user as "nothing was written" (a user that finds it deletes it; the next period then
    // makes a new file). The next period's head and entries are followed by an end mark (an entry of no bytes)
    // while the file holds older bytes past them, so that none of those is read as an entry.
    // With durable (a period that flushed the files) the commit point reaches the disk before
    // this returns: the head made void is flushed (the file then deleted, or kept as above);
    // when that flush fails the head is made whole again, the period stays open and
    // KESTRA_WRITEERR is raised, so that the caller puts the files back.
    void Finish(std::string_view table, bool keepFile = false, bool durable = false);
    // Deletes the empty journal a Finish with keepFile left, when it is still the file under
    // the journal's name. The caller keeps other writers out (a transaction or write lock).
    void DropSpare() noexcept;
    // A Finish with keepFile left the empty journal open here.
    bool HasSpare() const noexcept { return spareFd_ >= 0; }
    // Lets go of a period whose journal another user replayed (or that holds nothing worth
    // keeping): the file is closed, not deleted.
    void Abandon() noexcept;

    // A journal of that name exists.
    static bool Exists(const std::string& name);
    // Deletes a journal that belongs to no table any more (the table was deleted or made anew).
    static void Remove(const std::string& name) noexcept;
    // Puts the files back as the journal at name says (newest entry first, then each file cut
    // to its old size, then flushed) and deletes the journal; a journal of a committed group is
    // only deleted. Answers whether any file was written. Raises the file layer's errors.
    static bool Replay(const std::string& name, const std::array<TEngineFile*, 3>& files,
                       std::string_view table);

    // Group journals: made (durable) before the tables of a transaction commit, deleted as the
    // transaction's commit point. The name is a new one in the folder.
    // The group journal is held (a whole-file lock) by its process from its making to its
    // deletion.
    static std::string MakeGroupJournal(const std::string& folder, std::string_view database);
    // The commit point. With flush the deletion must reach the disk: when the folder's flush
    // fails the group journal is made again under its name (held again) and KESTRA_WRITEERR
    // raised, and the caller puts the committed tables back and then releases it.
    static void DeleteGroupJournal(const std::string& name, std::string_view database, bool flush);
    // Lets a group journal of this process go after its transaction failed: deleted with
    // remove (every table was put back), else left to the users that put the tables back.
    static void ReleaseGroupJournal(const std::string& name, bool remove) noexcept;
    // Deletes the group journal at the native path when it is one (its name of the engine's
    // and empty), no process holds it and no table journal in its folder names it any more;
    // true when it went.
    static bool RemoveGroupJournalIfDone(const std::string& group) noexcept;
    // At a folder's open: every group journal left by a process that died (its tables' journals
    // put back, or none written).
    static void RemoveDeadGroupJournals(const std::string& folder) noexcept;

  private:
    void Start(const std::array<TEngineFile*, 3>& files, bool sync, std::string_view table);
    // Makes the batch hold at least n bytes and an end mark, keeping its first batchUsed_.
    void ReserveBatch(std::size_t n);
    // Writes the first batchUsed_ bytes of batch_ at the end (with the end mark where older
    // bytes lie past it).
    void AppendBatch(std::string_view table);
    // Keeps the bytes the file holds at offset (at most n, fewer where the file ends sooner);
    // false when it holds none there.
    bool Keep(TEngineFile& file, int which, std::int64_t offset, std::int32_t n,
              std::string_view table);
    // Adds the entry of the bytes at offset to batch_ (none where the file holds none).
    void AddEntry(TEngineFile& file, int which, std::int64_t offset, std::int32_t n);

    // The empty journal a Finish with keepFile left open (-1: none), and whether it is still
    // the file under the journal's name; its length in length when it is.
    bool SpareStillNamed(std::int64_t* length = nullptr) const noexcept;

    std::string name_;
    std::string native_;
    std::string group_;
    int fd_ = -1;
    int spareFd_ = -1;
    std::int64_t end_ = 0;
    // How far the open (or spare) journal file reaches: past end_ when it is a spare written
    // again.
    std::int64_t length_ = 0;
    bool synced_ = true;
    bool folderSynced_ = false;
    // The spare journal's name reached the disk (a flush of the folder since it was made).
    bool spareNamed_ = false;
    bool justStarted_ = false;
    // Where the running period's entry checks start (EntrySeed of its number), and its head as
    // written (Finish writes zeros over it, and it back when the commit point fails).
    std::uint32_t entrySeed_ = 0;
    std::vector<std::uint8_t> head_;
    std::array<std::int64_t, 3> sizes_{-1, -1, -1};
    // Per file: the ranges kept so far, start to end (exclusive), merged where they touch.
    std::array<std::map<std::int64_t, std::int64_t>, 3> kept_;
    std::vector<std::uint8_t> scratch_;
    // The entries of one journal write: the first batchUsed_ of batchSize_ bytes (never
    // cleared: every byte written is set first).
    std::unique_ptr<std::uint8_t[]> batch_;
    std::size_t batchSize_ = 0;
    std::size_t batchUsed_ = 0;
    // The runs of neighbouring ranges of one BeforeWrites: start and length.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs_;
};

}  // namespace engine::storage
