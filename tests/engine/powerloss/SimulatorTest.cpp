// The simulated disk itself: made-up writers with and without the flushes a power cut needs, run
// through the engine's raw calls with the recorder on, and judged state by state in this
// process. A writer that overwrites in place without a flush, or renames a file whose bytes or
// name were never flushed, must be caught; the write, flush, rename, flush-the-folder order
// must pass in every state; torn writes are cut at the sector boundaries inside them; the log
// replayed gives the folder back, and a step made past the recorder shows; the verdicts hold a
// state to the statements and intermediate commits that had returned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine/storage/DiskSteps.h"
#include "tests/engine/powerloss/CrashStates.h"
#include "tests/engine/powerloss/DiskLog.h"
#include "tests/engine/powerloss/PowerLossRun.h"
#include "tests/engine/powerloss/TestSetting.h"
#include "tests/support/TempFolder.h"

namespace powerloss {
namespace {

using namespace engine::storage;

const std::string kOld(1500, 'a');
const std::string kNew(1500, 'b');

std::string TextOf(const TFolderImage& image, const std::string& name) {
    const auto it = image.Names.find(name);
    if (it == image.Names.end()) return "(none)";
    const TBytes& bytes = image.Files.at(it->second);
    return std::string(bytes.begin(), bytes.end());
}

// What a made-up writer's states came to: counts per verdict, and the kinds of the failures.
struct TOutcome {
    std::map<TVerdict, int> Verdicts;
    std::set<TStateKind> Failed;
    std::vector<TDiskOp> Ops;

    int Count(TVerdict verdict) const {
        const auto it = Verdicts.find(verdict);
        return it == Verdicts.end() ? 0 : it->second;
    }
};

// Runs the writer on a folder that holds "data" (kOld), with the recorder on, then judges every
// state of every crash point: "data" must hold kOld (only before the writer returned) or kNew.
TOutcome RunWriter(const std::function<void(const std::string& folder)>& writer) {
    testsupport::TempFolder folder("velantrisk-powerloss");
    folder.Write("data", kOld);
    TDiskLog log(folder.Dir());
    log.Record();
    writer(folder.Dir());
    log.NoteReturned();
    log.StopRecording();
    EXPECT_TRUE(LogReplaysTo(log, folder.Dir()));
    TOutcome outcome;
    outcome.Ops = log.Ops();
    TSampling every;
    every.RandomStates = 8;
    every.EveryCut = true;
    ForEachCrashState(log.StartImage(), log.Ops(), every, [&](const TCrashState& state) {
        const bool returned = state.Point == log.Ops().size();
        const std::string data = TextOf(state.Image, "data");
        const TVerdict verdict = data == kNew                ? TVerdict::Ok
                                 : data == kOld && !returned ? TVerdict::Ok
                                 : data == kOld              ? TVerdict::Lost
                                                             : TVerdict::Unsound;
        ++outcome.Verdicts[verdict];
        if (verdict != TVerdict::Ok) outcome.Failed.insert(state.Kind);
    });
    return outcome;
}

int OpenForWriting(const std::string& path, int flags = 0) {
    return OpenNativeForWriting(path, O_RDWR | O_CREAT | O_CLOEXEC | flags, 0644);
}

// The new bytes written over the old ones in two writes, nothing flushed.
void OverwriteInPlace(const std::string& folder) {
    const int fd = OpenForWriting(folder + "/data");
    WriteNativeAt(fd, 0, kNew.data(), 700);
    WriteNativeAt(fd, 700, kNew.data() + 700, kNew.size() - 700);
    ::close(fd);
}

// The new bytes written to a new file that then replaces "data": with every flush the order
// needs, or without the file's or the folder's.
void Replace(const std::string& folder, bool flushFile, bool flushFolder) {
    const std::string fresh = folder + "/data.new";
    const int fd = OpenForWriting(fresh, O_EXCL);
    WriteNativeAt(fd, 0, kNew.data(), kNew.size());
    if (flushFile) SyncNativeFile(fd, false);
    ::close(fd);
    ASSERT_EQ(::rename(fresh.c_str(), (folder + "/data").c_str()), 0);
    RecordDiskStep({.Kind = TDiskStepKind::Rename, .Path = fresh, .Target = folder + "/data"});
    if (flushFolder) SyncNativeFolderOf(fresh);
}

TEST(PowerLossSimulator, WriterWithoutFlushIsCaught) {
    const TOutcome outcome = RunWriter(OverwriteInPlace);
    EXPECT_GT(outcome.Count(TVerdict::Unsound), 0);
    EXPECT_GT(outcome.Count(TVerdict::Lost), 0);
    // Half of the writes kept, the second write torn, the writes lost after the return.
    for (const TStateKind kind : {TStateKind::SomeWritesLost, TStateKind::TornPrefix,
                                  TStateKind::TornSuffix, TStateKind::WritesLost}) {
        EXPECT_EQ(outcome.Failed.count(kind), 1u) << KindName(kind);
    }
}

TEST(PowerLossSimulator, ReplaceOrdersJudged) {
    struct TCase {
        const char* Name;
        bool FlushFile;
        bool FlushFolder;
        bool Unsound;  // states with neither the old nor the new bytes
        bool Lost;     // the old bytes after the writer returned
    };
    const TCase cases[] = {
        {"write, flush, rename, flush the folder", true, true, false, false},
        {"no flush of the folder", true, false, false, true},
        {"no flush of the file", false, true, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome outcome = RunWriter([&](const std::string& folder) {
            Replace(folder, c.FlushFile, c.FlushFolder);
        });
        EXPECT_EQ(outcome.Count(TVerdict::Unsound) > 0, c.Unsound);
        EXPECT_EQ(outcome.Count(TVerdict::Lost) > 0, c.Lost);
    }
}

TEST(PowerLossSimulator, TearPointsAreTheSectorBoundariesInsideAWrite) {
    struct TCase {
        std::int64_t Offset;
        std::int64_t Count;
        std::vector<std::int64_t> Points;
    };
    const TCase cases[] = {
        {0, 512, {}},         {100, 300, {}},           {0, 513, {512}},
        {511, 2, {512}},      {100, 1500, {512, 1024, 1536}},
        {1024, 1024, {1536}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TearPoints(c.Offset, c.Count), c.Points) << c.Offset << "+" << c.Count;
    }
}

TEST(PowerLossSimulator, TornWriteKeepsWholeSectorsOnEachSide) {
    testsupport::TempFolder folder("velantrisk-powerloss");
    folder.Write("data", kOld);
    TDiskLog log(folder.Dir());
    log.Record();
    const int fd = OpenForWriting(folder / "data");
    WriteNativeAt(fd, 100, kNew.data(), 1300);  // sectors 0 to 2, cut at 512 and 1024
    ::close(fd);
    log.StopRecording();
    TSampling every;
    every.EveryCut = true;
    std::set<std::string> torn;
    ForEachCrashState(log.StartImage(), log.Ops(), every, [&](const TCrashState& state) {
        if (state.Kind == TStateKind::TornPrefix || state.Kind == TStateKind::TornSuffix) {
            torn.insert(TextOf(state.Image, "data"));
        }
    });
    const auto mixed = [](std::size_t newFrom, std::size_t newTo) {
        std::string text = kOld;
        for (std::size_t i = newFrom; i < newTo; ++i) text[i] = 'b';
        return text;
    };
    EXPECT_EQ(torn, (std::set<std::string>{mixed(100, 512), mixed(512, 1400), mixed(100, 1024),
                                           mixed(1024, 1400)}));
}

TEST(PowerLossSimulator, NameStepsAreLostFromSomePointOn) {
    testsupport::TempFolder folder("velantrisk-powerloss");
    TDiskLog log(folder.Dir());
    log.Record();
    for (const char* name : {"a", "b", "c"}) {
        const int fd = OpenForWriting(folder / name, O_EXCL);
        SyncNativeFile(fd, false);
        ::close(fd);
    }
    log.StopRecording();
    TSampling every;
    every.EveryCut = true;
    std::set<std::string> kept;
    ForEachCrashState(log.StartImage(), log.Ops(), every, [&](const TCrashState& state) {
        if (state.Point != log.Ops().size() || state.Kind != TStateKind::NamesLost) return;
        std::string names;
        for (const auto& [name, file] : state.Image.Names) names += name;
        kept.insert(names);
    });
    EXPECT_EQ(kept, (std::set<std::string>{"", "a", "ab"}));
}

TEST(PowerLossSimulator, LogReplaysEveryStepKindAndShowsAStepPastTheRecorder) {
    testsupport::TempFolder folder("velantrisk-powerloss");
    folder.Write("old", kOld);
    TDiskLog log(folder.Dir());
    log.Record();
    const int fd = OpenForWriting(folder / "made", O_EXCL);
    WriteNativeAt(fd, 0, kNew.data(), kNew.size());
    ::ftruncate(fd, 900);
    RecordDiskStep({.Kind = TDiskStepKind::Cut, .Handle = fd, .Offset = 900});
    SyncNativeFile(fd, true);
    ::close(fd);
    LinkNative(folder / "made", folder / "second");
    UnlinkNative(folder / "old");
    // A new file under a name that went: a file of its own.
    const int again = OpenForWriting(folder / "old", O_EXCL);
    WriteNativeAt(again, 0, "new", 3);
    ::close(again);
    SyncNativeFolderOf(folder / "made");
    log.StopRecording();
    EXPECT_TRUE(LogReplaysTo(log, folder.Dir()));
    std::set<int> files;
    for (const TDiskOp& op : log.Ops()) {
        if (op.Kind == TOpKind::Create) files.insert(op.File);
    }
    EXPECT_EQ(files.size(), 2u);

    const int past = ::open((folder / "second").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(past, "x", 1, 5), 1);
    ::close(past);
    EXPECT_FALSE(LogReplaysTo(log, folder.Dir()));
}

TEST(PowerLossSimulator, JudgeHoldsReturnedStatementsAndIntermediateCommits) {
    // Three statements: s0 leaves "A", s1 "B" (with intermediate commits "b1", "b2"), s2 "C".
    const TExpected expected{{"0", "A", "B", "C"}, {{}, {"b1", "b2"}, {}}};
    struct TCase {
        const char* Output;
        std::size_t Returned;
        std::size_t Committed;
        TVerdict Verdict;
    };
    const TCase cases[] = {
        {"0", 0, 0, TVerdict::Ok},       {"A", 0, 0, TVerdict::Ok},
        {"0", 1, 0, TVerdict::Lost},     {"A", 1, 0, TVerdict::Ok},
        {"b1", 1, 0, TVerdict::Ok},      {"b2", 1, 0, TVerdict::Ok},
        {"B", 1, 0, TVerdict::Ok},       {"A", 1, 1, TVerdict::Lost},
        {"b1", 1, 1, TVerdict::Ok},      {"b1", 1, 2, TVerdict::Lost},
        {"b2", 1, 2, TVerdict::Ok},      {"B", 1, 3, TVerdict::Ok},
        {"b2", 2, 0, TVerdict::Lost},    {"C", 2, 0, TVerdict::Ok},
        {"C", 3, 0, TVerdict::Ok},       {"B", 3, 0, TVerdict::Lost},
        {"C", 1, 0, TVerdict::Unsound},  {"mix", 1, 0, TVerdict::Unsound},
        {"b1", 0, 0, TVerdict::Unsound},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Judge(expected, c.Output, c.Returned, c.Committed), c.Verdict)
            << c.Output << " with " << c.Returned << " returned, " << c.Committed << " committed";
    }
}

}  // namespace
}  // namespace powerloss
