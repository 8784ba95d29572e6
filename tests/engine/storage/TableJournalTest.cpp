// The commit journal on its own: a journal taken up again for the next write period, cut or
// torn anywhere between what the two periods wrote into it, puts back only what its own period
// kept (never an entry the last period left behind the new head); a journal that an older
// version left (the layout without a period number) is still put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/storage/BufferCache.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/Digest.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/TableJournal.h"
#include "platform/core/LittleEndian.h"
#include "tests/engine/storage/StorageTestTools.h"

namespace engine::storage {
namespace {

using storagetest::ReadAll;
using storagetest::TempFolder;

constexpr std::string_view kTable = "Fichas";
constexpr std::int64_t kDataSize = 4096;
constexpr std::int64_t kIndexSize = 1024;

// A journal's bytes as a writer of either layout makes them: the head (sizes, the period's
// number in the current layout, the group journal's name) and the entries, each checked.
struct TJournalEntry {
    int File;
    std::int64_t Offset;
    std::string Bytes;
};

std::string JournalImage(bool old, const std::array<std::int64_t, 3>& sizes,
                         const std::string& group, const std::vector<TJournalEntry>& entries) {
    const std::size_t fixed = old ? 8 + 4 + 3 * 8 + 2 : 8 + 4 + 3 * 8 + 8 + 2;
    std::vector<std::uint8_t> image(fixed + group.size() + 4, 0);
    std::memcpy(image.data(), old ? "VLTJRN01" : "VLTJRN02", 8);
    platform::StoreU32LE(image.data() + 8, static_cast<std::uint32_t>(image.size()));
    for (std::size_t i = 0; i < 3; ++i) {
        platform::StoreU64LE(image.data() + 12 + 8 * i, static_cast<std::uint64_t>(sizes[i]));
    }
    const std::uint64_t period = 0x5eed5eed12345678ull;
    if (!old) platform::StoreU64LE(image.data() + 36, period);
    platform::StoreU16LE(image.data() + fixed - 2, static_cast<std::uint16_t>(group.size()));
    std::memcpy(image.data() + fixed, group.data(), group.size());
    platform::StoreU32LE(image.data() + image.size() - 4,
                         Crc32(0, image.data(), image.size() - 4));
    std::uint32_t seed = 0;
    if (!old) {
        std::uint8_t number[8];
        platform::StoreU64LE(number, period);
        seed = Crc32(0, number, sizeof number);
    }
    for (const TJournalEntry& entry : entries) {
        const std::size_t at = image.size();
        image.resize(at + 13 + entry.Bytes.size() + 4);
        image[at] = static_cast<std::uint8_t>(entry.File);
        platform::StoreU64LE(image.data() + at + 1, static_cast<std::uint64_t>(entry.Offset));
        platform::StoreU32LE(image.data() + at + 9, static_cast<std::uint32_t>(entry.Bytes.size()));
        std::memcpy(image.data() + at + 13, entry.Bytes.data(), entry.Bytes.size());
        platform::StoreU32LE(image.data() + at + 13 + entry.Bytes.size(),
                             Crc32(seed, image.data() + at, 13 + entry.Bytes.size()));
    }
    return {image.begin(), image.end()};
}

class TableJournalTest : public ::testing::Test {
  protected:
    TableJournalTest() {
        names_ = {folder_.File("Fichas.dat"), folder_.File("Fichas.idx")};
        Put(names_[0], std::string(kDataSize, 'a'));
        Put(names_[1], std::string(kIndexSize, 'i'));
        OpenFiles();
    }
    ~TableJournalTest() override { CloseFiles(); }

    static void Put(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    }
    void OpenFiles() {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            files_[i] = std::make_unique<TEngineFile>(engine_);
            files_[i]->SetFileName(names_[i]);
            files_[i]->Open();
        }
    }
    void CloseFiles() {
        for (auto& file : files_) {
            if (file) file->Close();
            file.reset();
        }
    }
    // The data and index file; no BLOB file.
    std::array<TEngineFile*, 3> Files() const { return {files_[0].get(), files_[1].get(), nullptr}; }
    std::vector<std::string> Snapshot() const { return {ReadAll(names_[0]), ReadAll(names_[1])}; }
    void Restore(const std::vector<std::string>& snapshot) {
        CloseFiles();
        for (std::size_t i = 0; i < names_.size(); ++i) Put(names_[i], snapshot[i]);
        OpenFiles();
    }
    // A write of the table as its write-back does it: the journal keeps the bytes first.
    void Write(TTableJournal& journal, int which, std::int64_t offset, char fill) {
        journal.BeforeWrite(Files(), which, offset, 512, true, kTable);
        const std::string bytes(512, fill);
        files_[static_cast<std::size_t>(which)]->WriteRaw(offset, bytes.data(), 512);
    }

    TDataEngine engine_;
    TempFolder folder_{"velantrisk-journal"};
    std::vector<std::string> names_;
    std::array<std::unique_ptr<TEngineFile>, 2> files_;
};

// The journal a flushed period leaves for the next (its head made void, the file kept), and
// the next period's first append over it, as a shared table kept open writes them; then every
// file a power cut can leave between the two, torn at any byte either way round: the replay
// must leave the files as the first period committed them.
TEST_F(TableJournalTest, ATornPeriodNeverPutsBackTheEntriesOfTheOneBefore) {
    const std::string name = folder_.File("Fichas.jnl");
    std::vector<std::string> committed;
    std::string first;
    std::string second;
    {
        TTableJournal journal;
        journal.SetFileName(name);
        Write(journal, 0, 0, 'b');
        Write(journal, 0, 1024, 'b');
        Write(journal, 1, 512, 'j');
        Write(journal, 0, 2048, 'b');
        journal.Finish(kTable, true, true);
        committed = Snapshot();
        first = ReadAll(name);
        // The next period keeps a range of the same length as the first one's first entry, so
        // that its entry ends where the first period's second entry starts.
        journal.BeforeWrite(Files(), 0, 0, 512, true, kTable);
        second = ReadAll(name);
        journal.Abandon();
    }
    ASSERT_EQ(first.size(), second.size());  // the file is written again, not cut
    // Past the last byte the new period wrote every cut gives the same file.
    std::size_t written = first.size();
    while (written > 0 && first[written - 1] == second[written - 1]) --written;
    int replayed = 0;
    for (const bool newFirst : {true, false}) {
        for (std::size_t cut = 0; cut <= written; ++cut) {
            SCOPED_TRACE((newFirst ? "the new bytes up to " : "the old bytes up to ") +
                         std::to_string(cut));
            const std::string& front = newFirst ? second : first;
            std::string torn = newFirst ? first : second;
            torn.resize(first.size(), '\0');
            torn.replace(0, std::min(cut, front.size()), front, 0, std::min(cut, front.size()));
            Put(name, torn);
            Restore(committed);
            if (TTableJournal::Replay(name, Files(), kTable)) ++replayed;
            EXPECT_EQ(Snapshot(), committed);
            EXPECT_FALSE(TTableJournal::Exists(name));
            if (HasFailure()) return;
        }
    }
    // The new period's own entry was put back where it was whole (it holds the committed
    // bytes: nothing changes).
    EXPECT_GT(replayed, 0);
}

// A journal of the older layout ("VLTJRN01": no period number, entries checked from 0), as an
// older version left it when it stopped within a period: put back, and deleted.
TEST_F(TableJournalTest, AJournalOfTheOlderLayoutIsPutBack) {
    const std::vector<std::string> before = Snapshot();
    std::vector<std::uint8_t> image(8 + 4 + 3 * 8 + 2 + 4, 0);
    std::memcpy(image.data(), "VLTJRN01", 8);
    platform::StoreU32LE(image.data() + 8, static_cast<std::uint32_t>(image.size()));
    const std::array<std::int64_t, 3> sizes{kDataSize, kIndexSize, -1};
    for (std::size_t i = 0; i < 3; ++i) {
        platform::StoreU64LE(image.data() + 12 + 8 * i, static_cast<std::uint64_t>(sizes[i]));
    }
    platform::StoreU32LE(image.data() + image.size() - 4,
                         Crc32(0, image.data(), image.size() - 4));
    // Two entries: data bytes at 1024 and index bytes at 0, each as the files held them.
    const auto entry = [&](int which, std::int64_t offset, const std::string& bytes) {
        const std::size_t at = image.size();
        image.resize(at + 13 + bytes.size() + 4);
        image[at] = static_cast<std::uint8_t>(which);
        platform::StoreU64LE(image.data() + at + 1, static_cast<std::uint64_t>(offset));
        platform::StoreU32LE(image.data() + at + 9, static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(image.data() + at + 13, bytes.data(), bytes.size());
        platform::StoreU32LE(image.data() + at + 13 + bytes.size(),
                             Crc32(0, image.data() + at, 13 + bytes.size()));
    };
    entry(0, 1024, before[0].substr(1024, 512));
    entry(1, 0, before[1].substr(0, 512));
    const std::string name = folder_.File("Fichas.jnl");
    Put(name, std::string(image.begin(), image.end()));
    // What the stopped writer did: both ranges written, the data file grown.
    const std::string changed(512, 'z');
    files_[0]->WriteRaw(1024, changed.data(), 512);
    files_[0]->WriteRaw(kDataSize, changed.data(), 512);
    files_[1]->WriteRaw(0, changed.data(), 512);
    EXPECT_TRUE(TTableJournal::Replay(name, Files(), kTable));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(TTableJournal::Exists(name));
}

// The group journal a head names is only ever a name of the engine's own ("group", six letters
// or digits, ".jgr") in the table journal's folder, and an empty file. A head that names
// anything else is no journal of the engine's: nothing is put back and the named file stays.
// A group journal of the engine's name that holds bytes is no group journal either: the table
// is put back (its transaction did not commit) and that file stays.
TEST_F(TableJournalTest, AGroupNameTheEngineNeverWritesTouchesNoFile) {
    const std::string name = folder_.File("Fichas.jnl");
    std::filesystem::create_directories(folder_.File("sub"));
    struct TCase {
        bool Old;
        std::string Stored;    // the group name in the head
        std::string Present;   // the file of that name put in place ("" none)
        std::string Content;
        bool PutBack;
        bool Kept;             // the named file is still there afterwards
    };
    const std::string folder = folder_.File("");
    const TCase cases[] = {
        {false, "U.dat", "U.dat", "the rows of U", false, true},
        {true, folder + "U.dat", "U.dat", "the rows of U", false, true},
        {false, "Fichas.dat", "", "", false, true},
        {false, "sub/groupabc123.jgr", "sub/groupabc123.jgr", "", false, true},
        {false, "../groupabc123.jgr", "", "", false, true},
        {false, "groupabc12.jgr", "groupabc12.jgr", "", false, true},
        {true, folder + "group.jgr", "group.jgr", "", false, true},
        {false, "groupabc123.jgr", "groupabc123.jgr", "a file of the user's", true, true},
        {true, "/elsewhere/groupabc123.jgr", "groupabc123.jgr", "x", true, true},
        // What the engine writes: an empty group journal goes with the last table journal
        // that names it; a group journal that is gone stands for a committed transaction.
        {false, "groupabc123.jgr", "groupabc123.jgr", "", true, false},
        {true, "/elsewhere/groupabc123.jgr", "groupabc123.jgr", "", true, false},
        {false, "groupabc123.jgr", "", "", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Old ? "older layout, " : "") + c.Stored);
        const std::vector<std::string> before = Snapshot();
        if (!c.Present.empty()) Put(folder_.File(c.Present), c.Content);
        Put(name, JournalImage(c.Old, {kDataSize, kIndexSize, -1}, c.Stored,
                               {{0, 1024, before[0].substr(1024, 512)}}));
        const std::string changed(512, 'z');
        files_[0]->WriteRaw(1024, changed.data(), 512);
        std::vector<std::string> after = Snapshot();
        EXPECT_EQ(TTableJournal::Replay(name, Files(), kTable), c.PutBack);
        EXPECT_EQ(Snapshot(), c.PutBack ? before : after);
        if (!c.Present.empty()) {
            EXPECT_EQ(std::filesystem::exists(folder_.File(c.Present)), c.Kept);
            if (c.Kept) EXPECT_EQ(ReadAll(folder_.File(c.Present)), c.Content);
            std::filesystem::remove(folder_.File(c.Present));
        }
        EXPECT_TRUE(std::filesystem::exists(names_[0]));
        EXPECT_FALSE(TTableJournal::Exists(name));
        Restore(before);
    }
}

// The sizes a head gives are the files' sizes when the period started: a replay cuts a file back
// to them, and makes it longer only by the bytes the journal kept of it (what a cut within the
// period took away). A head whose sizes reach further, and entries past such a gap, grow no
// file; in both layouts.
TEST_F(TableJournalTest, AJournalNeverGrowsAFileBeyondWhatItKeptOfIt) {
    const std::string name = folder_.File("Fichas.jnl");
    constexpr std::int64_t kHuge = std::int64_t{48} << 30;
    const std::vector<std::string> before = Snapshot();
    const std::string kept = before[1].substr(512);
    struct TCase {
        const char* What;
        std::array<std::int64_t, 3> Sizes;
        std::vector<TJournalEntry> Entries;
        std::int64_t CutTo;  // the index file's size when the journal is found
        std::int64_t Index;  // its size afterwards
    };
    const TCase cases[] = {
        {"an index size of 48 GiB", {kDataSize, kHuge, -1}, {}, kIndexSize, kIndexSize},
        {"a BLOB size of 48 GiB", {kDataSize, kIndexSize, kHuge}, {}, kIndexSize, kIndexSize},
        {"an entry far past the index's end",
         {kDataSize, kHuge, -1},
         {{1, kHuge - 512, std::string(512, 'q')}},
         kIndexSize,
         kIndexSize},
        {"an entry past the index's size in the head",
         {kDataSize, kIndexSize, -1},
         {{1, kIndexSize, std::string(512, 'q')}},
         kIndexSize,
         kIndexSize},
        {"a size of 48 GiB on an index cut short", {kDataSize, kHuge, -1}, {}, 512, 512},
        // What a writer leaves: a cut within the period, its bytes kept, is put back.
        {"a cut put back", {kDataSize, kIndexSize, -1}, {{1, 512, kept}}, 512, kIndexSize},
        {"a growth cut back", {kDataSize, kIndexSize - 512, -1}, {}, kIndexSize,
         kIndexSize - 512},
    };
    for (const bool old : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.What) + (old ? " (older layout)" : ""));
            Restore(before);
            if (c.CutTo != kIndexSize) {
                CloseFiles();
                std::filesystem::resize_file(names_[1], static_cast<std::uintmax_t>(c.CutTo));
                OpenFiles();
            }
            Put(name, JournalImage(old, c.Sizes, "", c.Entries));
            TTableJournal::Replay(name, Files(), kTable);
            EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(names_[1])), c.Index);
            EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(names_[0])), kDataSize);
            EXPECT_FALSE(TTableJournal::Exists(name));
            // Read only when its size is right: a file grown to 48 GiB is not read whole.
            if (c.Index == kIndexSize &&
                std::filesystem::file_size(names_[1]) == static_cast<std::uintmax_t>(kIndexSize)) {
                EXPECT_EQ(ReadAll(names_[1]).substr(512), kept);
            }
        }
    }
    Restore(before);
}

// A pipe under the journal's name is never read or waited on: the replay refuses with the
// engine's read error at once and leaves it; so does a folder of that name.
TEST_F(TableJournalTest, AJournalThatIsNoFileIsRefusedWithoutWaiting) {
    const std::string name = folder_.File("Fichas.jnl");
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    auto replay = std::async(std::launch::async, [&] {
        try {
            TTableJournal::Replay(name, Files(), kTable);
        } catch (const EKESTRAEngineError& error) {
            return static_cast<int>(error.ErrorCode());
        }
        return 0;
    });
    // A replay that waits on the pipe is let go by a writer after a bound no loaded machine
    // reaches (and the test fails).
    if (replay.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the replay waits on the pipe";
        const int writer = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(replay.get(), KESTRA_READERR);
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(name));
    EXPECT_THROW(TTableJournal::Replay(name, Files(), kTable), EKESTRAEngineError);
    EXPECT_TRUE(std::filesystem::is_directory(name));
}

}  // namespace
}  // namespace engine::storage
