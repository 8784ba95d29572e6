// The commit journal on its own: a journal taken up again for the next write period, cut or
// torn anywhere between what the two periods wrote into it, puts back only what its own period
// kept (never an entry the last period left behind the new head); a journal that an older
// version left (the layout without a period number) is still put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/BufferCache.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/Digest.h"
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

}  // namespace
}  // namespace engine::storage
