// The file layer: shared objects and handle ids, in-memory files, range locks, share modes and
// locks across processes, names, renames and deletes, plain and compressed copies, and the
// failing-write test hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/DataEngine.h"
#include "engine/storage/Digest.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FileLayer.h"
#include "tests/engine/storage/StorageTestTools.h"
#include "tests/support/ChildProcess.h"

namespace engine::storage {
namespace {

namespace fs = std::filesystem;

using storagetest::ReadAll;
using storagetest::TempFolder;

std::string RandomText(std::size_t size, std::uint32_t seed) {
    std::string text(size, '\0');
    std::mt19937 generator(seed);
    for (char& c : text)
        c = static_cast<char>(generator() % 7 == 0 ? generator() : 'a' + generator() % 4);
    return text;
}

struct OpenResult {
    THandleId id = 0;
    TBaseFile* file = nullptr;
    bool readOnly = false;
    bool readOnlyAttribute = false;
};

OpenResult Open(TDataEngine& engine, const std::string& name, bool inMemory, bool exclusive,
                bool readOnly = false) {
    OpenResult r;
    r.readOnly = readOnly;
    r.id = OpenEngineFile(engine, name, {.InMemory = inMemory, .Exclusive = exclusive}, r.readOnly,
                          r.readOnlyAttribute, &r.file);
    return r;
}

OpenResult Create(TDataEngine& engine, const std::string& name, bool inMemory,
                  bool temporary = false) {
    OpenResult r;
    r.id = CreateEngineFile(engine, name, {.InMemory = inMemory, .Temporary = temporary}, &r.file);
    return r;
}

std::int32_t WriteText(TBaseFile& file, THandleId id, std::string_view text) {
    return file.Write(id, text.data(), static_cast<std::int32_t>(text.size()));
}

std::string ReadText(TBaseFile& file, THandleId id, std::int32_t count) {
    std::string text(static_cast<std::size_t>(count), '\0');
    const std::int32_t got = file.Read(id, text.data(), count);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

// ---- A second process driven through pipes ----

// The peer is forked before the test opens any file, so it shares no open file description
// with the test process: its opens and locks meet ours exactly as another program's would.
class PeerProcess {
  public:
    enum class Op : int {
        Open,
        OpenExclusive,
        Create,
        Close,
        Lock,
        Unlock,
        Delete,
        Rename,
        Probe,
        WriteAt,
        Cut,
        Exit
    };

    PeerProcess() : peer_(Serve) {}

    // Opens (read-only when a is not 0), creates, deletes and renames answer the file layer's
    // result (a handle id or a negative code); locks answer 1 or 0; Probe answers 1 when F_GETLK
    // sees another process's lock on the range. WriteAt writes the text name2 at offset a of the
    // open file and Cut ends it at a, both through the peer's file layer (the count or 0, -1 on
    // failure).
    std::int64_t Run(Op op, std::string_view name = {}, std::int64_t a = 0, std::int64_t b = 0,
                     std::string_view name2 = {}) {
        return peer_.Run(op, name, a, b, name2);
    }

  private:
    using Peer = storagetest::CommandPeer<Op>;

    static void Serve(int in, int out) {
        TDataEngine engine;
        TBaseFile* file = nullptr;
        THandleId handle = 0;
        Peer::Command c{};
        while (Peer::Next(in, c)) {
            std::int64_t result = 0;
            switch (c.op) {
                case Op::Open:
                case Op::OpenExclusive: {
                    bool readOnly = c.a != 0;
                    bool attribute = false;
                    result =
                        OpenEngineFile(engine, c.name, {.Exclusive = c.op == Op::OpenExclusive},
                                       readOnly, attribute, &file);
                    if (result > 0) handle = static_cast<THandleId>(result);
                    break;
                }
                case Op::Create:
                    result = CreateEngineFile(engine, c.name, {}, &file);
                    if (result > 0) handle = static_cast<THandleId>(result);
                    break;
                case Op::Close:
                    result = CloseEngineFile(engine, file, false, handle);
                    file = nullptr;
                    break;
                case Op::Lock:
                    result = file != nullptr && file->LockRange(c.a, c.b);
                    break;
                case Op::Unlock:
                    result = file != nullptr && file->UnlockRange(c.a, c.b);
                    break;
                case Op::Delete:
                    result = DeleteEngineFile(engine, c.name, false);
                    break;
                case Op::Rename:
                    result = RenameEngineFile(engine, c.name, false, c.name2);
                    break;
                case Op::Probe: {
                    const int fd = ::open(c.name, O_RDONLY | O_CLOEXEC);
                    struct flock lock = storagetest::ByteRange(F_RDLCK, c.a, c.b);
                    result = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
                    if (fd >= 0) ::close(fd);
                    break;
                }
                case Op::WriteAt:
                case Op::Cut: {
                    if (file == nullptr || file->Seek(handle, kSeekFromBeginning, c.a) != c.a) {
                        result = -1;
                        break;
                    }
                    const std::string_view text = c.op == Op::WriteAt ? c.name2 : "";
                    result = file->Write(handle, text.data(), static_cast<std::int32_t>(text.size()));
                    break;
                }
                case Op::Exit:
                    return;
            }
            if (!Peer::Reply(out, result)) return;
        }
    }

    Peer peer_;
};

// Fixture for the two-process cases: the peer is started before anything is opened.
class FileLayerTwoProcesses : public ::testing::Test {
  protected:
    PeerProcess peer;
    TempFolder folder;
    TDataEngine engine;
};

// ---- Shared objects and handle ids ----

TEST(FileLayer, OneSharedObjectPerNameWithHandleIds) {
    TempFolder folder;
    TDataEngine engine;
    const std::string name = folder.Write("Table.dat", "contents");
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "operating system");
        if (inMemory) {
            OpenResult made = Create(engine, name, true);
            ASSERT_GT(made.id, 0);
            ASSERT_EQ(CloseEngineFile(engine, made.file, true, made.id), 0);
        }
        TFileRegistry& registry = engine.FileRegistry(inMemory);
        OpenResult first = Open(engine, name, inMemory, false);
        OpenResult second = Open(engine, folder / "TABLE.DAT", inMemory, false);
        // The in-memory file had one handle already, from its creation.
        const THandleId base = inMemory ? 2 : 1;
        ASSERT_EQ(first.id, base);
        ASSERT_EQ(second.id, base + 1);
        EXPECT_EQ(first.file, second.file);
        EXPECT_EQ(registry.Count(), 1u);
        if (!inMemory) {
            const int fd = static_cast<TPhysicalFile*>(first.file)->Descriptor();
            ASSERT_GE(fd, 0);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptors are close-on-exec";
        }
        EXPECT_EQ(CloseEngineFile(engine, first.file, inMemory, first.id), 0);
        EXPECT_EQ(registry.Count(), 1u);
        EXPECT_EQ(first.file->OpenCount(), 1);
        EXPECT_EQ(CloseEngineFile(engine, first.file, inMemory, first.id), -KESTRA_OSENOENT)
            << "a handle closed once is no longer held";
        EXPECT_EQ(CloseEngineFile(engine, second.file, inMemory, second.id), 0);
        // The last close frees an operating-system file; an in-memory file stays with its bytes.
        EXPECT_EQ(registry.Count(), inMemory ? 1u : 0u);
        OpenResult third = Open(engine, name, inMemory, false);
        EXPECT_EQ(third.id, inMemory ? 4 : 1) << "ids are never reused within an object's life";
        EXPECT_EQ(CloseEngineFile(engine, third.file, inMemory, third.id), 0);
    }
}

TEST(FileLayer, SharingWithinTheProcess) {
    TempFolder folder;
    TDataEngine engine;
    struct Case {
        const char* name;
        bool firstExclusive;
        int second;  // 0 open shared, 1 open exclusive, 2 create
        bool refused;
    };
    const Case cases[] = {
        {"shared then shared", false, 0, false},  {"shared then exclusive", false, 1, true},
        {"exclusive then shared", true, 0, true}, {"exclusive then exclusive", true, 1, true},
        {"shared then create", false, 2, true},
    };
    for (bool inMemory : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? " (in memory)" : ""));
            const std::string name = folder.Write("Shared.dat", "kept");
            if (inMemory) {
                OpenResult made = Create(engine, name, true);
                WriteText(*made.file, made.id, "kept");
                CloseEngineFile(engine, made.file, true, made.id);
            }
            OpenResult first = Open(engine, name, inMemory, c.firstExclusive);
            ASSERT_GT(first.id, 0);
            OpenResult second = c.second == 2 ? Create(engine, name, inMemory)
                                              : Open(engine, name, inMemory, c.second == 1);
            if (c.refused) {
                EXPECT_EQ(second.id, -KESTRA_OSEACCES);
                EXPECT_EQ(first.file->GetSize(), 4) << "a refused create truncates nothing";
            } else {
                EXPECT_GT(second.id, 0);
                CloseEngineFile(engine, second.file, inMemory, second.id);
            }
            CloseEngineFile(engine, first.file, inMemory, first.id);
            DeleteEngineFile(engine, name, inMemory);
        }
    }
    OpenResult missing = Open(engine, folder / "missing.dat", false, false);
    EXPECT_EQ(missing.id, -KESTRA_OSENOENT);
    EXPECT_EQ(missing.file, nullptr);
    EXPECT_EQ(engine.KeptOSError(), static_cast<std::uint32_t>(KESTRA_OSENOENT));
    EXPECT_EQ(Open(engine, folder / "never created", true, false).id, -KESTRA_OSENOENT);
    EXPECT_EQ(Open(engine, std::string(300, 'x'), false, false).id, -KESTRA_OSUNKNOWN)
        << "a name over 255 characters is refused, never cut";
    EXPECT_EQ(engine.FileRegistry(false).Count(), 0u);
}

TEST(FileLayer, ReadOnlyAttributeOpensReadOnly) {
    TempFolder folder;
    TDataEngine engine;
    const std::string name = folder.Write("ReadOnly.dat", "fixed");
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    OpenResult r = Open(engine, name, false, false);
    ASSERT_GT(r.id, 0);
    EXPECT_TRUE(r.readOnly);
    EXPECT_TRUE(r.readOnlyAttribute);
    EXPECT_EQ(WriteText(*r.file, r.id, "x"), -1) << "also when running as root";
    EXPECT_EQ(ReadText(*r.file, r.id, 100), "fixed");
    CloseEngineFile(engine, r.file, false, r.id);
    EXPECT_EQ(Create(engine, name, false).id, -KESTRA_OSEACCES);
    EXPECT_EQ(DeleteEngineFile(engine, name, false), -KESTRA_OSEACCES);
    EXPECT_EQ(ReadAll(name), "fixed");
}

// ---- In-memory files ----

TEST(FileLayer, MemoryFileSizesPositionsAndChunks) {
    TDataEngine engine;
    OpenResult r = Create(engine, "/mem/Data.dat", true);
    ASSERT_EQ(r.id, 1);
    TBaseFile& file = *r.file;
    const std::string big = RandomText(5000, 3);
    ASSERT_EQ(WriteText(file, r.id, big), 5000);
    EXPECT_EQ(file.Seek(r.id, kSeekFromBeginning, 1000), 1000);
    EXPECT_EQ(file.Write(r.id, nullptr, 0), 0);
    EXPECT_EQ(file.GetSize(), 1000) << "writing 0 bytes at 1,000 ends the file there";
    EXPECT_EQ(file.Seek(r.id, kSeekFromBeginning, 2000), 2000);
    EXPECT_EQ(ReadText(file, r.id, 10), "") << "reading beyond the end gives 0 bytes";
    // Growing again over the cut-off part shows zeros, not the old bytes.
    ASSERT_EQ(WriteText(file, r.id, "z"), 1);
    EXPECT_EQ(file.Seek(r.id, kSeekFromBeginning, 990), 990);
    EXPECT_EQ(ReadText(file, r.id, 20), big.substr(990, 10) + std::string(10, '\0'));

    // Writes and reads across chunk borders; each handle keeps its own position.
    bool readOnly = false;
    bool attribute = false;
    TBaseFile* same = nullptr;
    const THandleId other =
        OpenEngineFile(engine, "/MEM/data.dat", {.InMemory = true}, readOnly, attribute, &same);
    EXPECT_EQ(other, -KESTRA_OSEACCES) << "the creator holds it exclusively";
    const std::string wide = RandomText(3 * kFileChunkSize + 17, 4);
    file.Seek(r.id, kSeekFromBeginning, kFileChunkSize - 5);
    ASSERT_EQ(WriteText(file, r.id, wide), static_cast<std::int32_t>(wide.size()));
    EXPECT_EQ(file.Seek(r.id, kSeekFromCurrent, 0),
              kFileChunkSize - 5 + static_cast<std::int64_t>(wide.size()));
    EXPECT_EQ(static_cast<TMemoryFile&>(file).Capacity() % kFileChunkSize, 0);
    file.Seek(r.id, kSeekFromBeginning, kFileChunkSize - 5);
    EXPECT_EQ(ReadText(file, r.id, static_cast<std::int32_t>(wide.size()) + 100), wide);
    EXPECT_EQ(file.Seek(r.id, kSeekFromEnd, 0), file.GetSize());
    EXPECT_EQ(file.Seek(r.id, kSeekFromBeginning, -1), -1);
    EXPECT_EQ(file.Seek(r.id, 7, 0), -1);
    EXPECT_EQ(file.Read(99, nullptr, 10), 0) << "an id that is not held reads nothing";
    file.Seek(r.id, kSeekFromBeginning, kMaxMemoryFileSize - 1);
    EXPECT_EQ(WriteText(file, r.id, "ab"), -1) << "in-memory files end at 2,147,483,647 bytes";

    // The last close keeps a non-temporary file's bytes; reopening finds them.
    CloseEngineFile(engine, r.file, true, r.id);
    OpenResult again = Open(engine, "/mem/data.DAT", true, false);
    ASSERT_GT(again.id, 0);
    again.file->Seek(again.id, kSeekFromBeginning, kFileChunkSize - 5);
    EXPECT_EQ(ReadText(*again.file, again.id, 50), wide.substr(0, 50));
    CloseEngineFile(engine, again.file, true, again.id);

    // A temporary file goes at its last close; deleting drops a kept file.
    OpenResult scratch = Create(engine, "/mem/scratch.tmp", true, true);
    ASSERT_GT(scratch.id, 0);
    EXPECT_EQ(engine.FileRegistry(true).Count(), 2u);
    CloseEngineFile(engine, scratch.file, true, scratch.id);
    EXPECT_EQ(engine.FileRegistry(true).Count(), 1u);
    EXPECT_EQ(DeleteEngineFile(engine, "/mem/data.dat", true), 0);
    EXPECT_FALSE(engine.FileExists("/mem/data.dat", true));
    EXPECT_EQ(DeleteEngineFile(engine, "/mem/data.dat", true), -KESTRA_OSENOENT);
}

// An in-memory file keeps its chunks when cut and does not clear them: whatever follows a cut
// (a write at, before or beyond the new end, an end set further, a cut to nothing) shows the
// bytes written and zeros in every gap, never the bytes that were there before the cut.
TEST(FileLayer, MemoryFileCutAndGrownAgainShowsNoEarlierBytes) {
    constexpr std::int64_t C = kFileChunkSize;
    struct TCase {
        const char* Name;
        std::int64_t Cut;       // the end set first (a write of 0 bytes there)
        std::int64_t At;        // then a write here
        std::int32_t Count;     // of this many bytes (0: the end set there)
    };
    const TCase cases[] = {
        {"write at the new end, past the old capacity", 512, 512, static_cast<std::int32_t>(4 * C)},
        {"write beyond the new end in the same chunk", 1000, 1500, 100},
        {"write beyond the new end, gap over kept and new chunks", 100, 3 * C + 5, 50},
        {"write before the new end running past it", 2 * C, 2 * C - 10, 400},
        {"end set further over kept chunks", 100, 2 * C + 7, 0},
        {"cut to nothing, then a write beyond the end", 0, 10, 20},
        {"no cut (the end as it is), a write inside", 3 * C + 17, 70, 30},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDataEngine engine;
        OpenResult r = Create(engine, "/mem/Cut.dat", true);
        ASSERT_GT(r.id, 0);
        TBaseFile& file = *r.file;
        std::string model = RandomText(static_cast<std::size_t>(3 * C + 17), 7);
        ASSERT_EQ(WriteText(file, r.id, model), static_cast<std::int32_t>(model.size()));
        file.Seek(r.id, kSeekFromBeginning, c.Cut);
        ASSERT_EQ(file.Write(r.id, nullptr, 0), 0);
        model.resize(static_cast<std::size_t>(c.Cut));
        file.Seek(r.id, kSeekFromBeginning, c.At);
        const std::string text = RandomText(static_cast<std::size_t>(c.Count), 8);
        if (c.Count == 0) {
            ASSERT_EQ(file.Write(r.id, nullptr, 0), 0);
            model.resize(static_cast<std::size_t>(c.At), '\0');
        } else {
            ASSERT_EQ(WriteText(file, r.id, text), c.Count);
            if (model.size() < static_cast<std::size_t>(c.At) + text.size()) {
                model.resize(static_cast<std::size_t>(c.At) + text.size(), '\0');
            }
            model.replace(static_cast<std::size_t>(c.At), text.size(), text);
        }
        ASSERT_EQ(file.GetSize(), static_cast<std::int64_t>(model.size()));
        file.Seek(r.id, kSeekFromBeginning, 0);
        EXPECT_TRUE(ReadText(file, r.id, static_cast<std::int32_t>(model.size()) + 10) == model);
        CloseEngineFile(engine, r.file, true, r.id);
    }
}

TEST(FileLayer, TemporaryFileIsDeletedAtLastClose) {
    TempFolder folder;
    TDataEngine engine;
    const std::string name = folder / "scratch.tmp";
    OpenResult r = Create(engine, name, false, true);
    ASSERT_GT(r.id, 0);
    EXPECT_TRUE(fs::exists(name));
    CloseEngineFile(engine, r.file, false, r.id);
    EXPECT_FALSE(fs::exists(name));
}

TEST(FileLayer, StopFreesEveryObjectAndClosesItsDescriptor) {
    TempFolder folder;
    TDataEngine engine;
    OpenResult r = Create(engine, folder / "left.dat", false);
    ASSERT_GT(r.id, 0);
    const int fd = static_cast<TPhysicalFile*>(r.file)->Descriptor();
    Create(engine, "/mem/left.dat", true);
    engine.Stop();
    EXPECT_EQ(engine.FileRegistry(false).Count(), 0u);
    EXPECT_EQ(engine.FileRegistry(true).Count(), 0u);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// ---- Byte-range locks ----

TEST(FileLayer, RangeLockOverlapAndTouchCases) {
    TempFolder folder;
    TDataEngine engine;
    // Held: [100, 199] and [1000, 1009].
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        bool granted;
    };
    const Case cases[] = {
        {"same start", 100, 1, false},
        {"ends on the held start", 50, 51, false},
        {"touches the held start", 50, 50, true},
        {"starts on the held end", 199, 10, false},
        {"touches the held end", 200, 10, true},
        {"inside", 120, 10, false},
        {"covers it", 0, 5000, false},
        {"between two held ranges, touching both", 200, 800, true},
        {"between two held ranges, one byte too long", 200, 801, false},
        {"length 0", 500, 0, false},
        {"negative length", 500, -1, false},
        {"negative offset", -10, 5, false},
        {"reaches the share byte", kShareByteOffset - 9, 10, false},
        {"ends just before the share byte", kShareByteOffset - 10, 10, true},
    };
    for (bool inMemory : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? " (in memory)" : ""));
            OpenResult r = Create(engine, folder / "locks.dat", inMemory);
            ASSERT_GT(r.id, 0);
            ASSERT_TRUE(r.file->LockRange(100, 100));
            ASSERT_TRUE(r.file->LockRange(1000, 10));
            EXPECT_EQ(r.file->LockRange(c.offset, c.length), c.granted);
            EXPECT_EQ(r.file->RangeLocks().size(), c.granted ? 3u : 2u);
            CloseEngineFile(engine, r.file, inMemory, r.id);
            DeleteEngineFile(engine, folder / "locks.dat", inMemory);
        }
    }
}

TEST(FileLayer, UnlockRemovesExactlyTheRecordedRange) {
    TempFolder folder;
    TDataEngine engine;
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "operating system");
        OpenResult r = Create(engine, folder / "unlock.dat", inMemory);
        ASSERT_TRUE(r.file->LockRange(100, 100));
        EXPECT_FALSE(r.file->UnlockRange(150, 10)) << "a start that is not held";
        EXPECT_TRUE(r.file->UnlockRange(100, 5)) << "the length is not compared";
        EXPECT_TRUE(r.file->RangeLocks().empty());
        EXPECT_TRUE(r.file->LockRange(150, 50)) << "the whole recorded range was released";
        EXPECT_FALSE(r.file->UnlockRange(100, 100));
        CloseEngineFile(engine, r.file, inMemory, r.id);
    }
}

// A run of ranges recorded one by one (a transaction's record locks) goes with one release;
// a run with a gap, or a range that reaches past its end, releases nothing.
TEST(FileLayer, UnlockRangeRunReleasesAdjacentRangesOnly) {
    TempFolder folder;
    TDataEngine engine;
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        std::size_t left;  // ranges still held afterwards (5: nothing released)
    };
    // Held: 100, 101, 102, 103 (one byte each), 110..119.
    const Case cases[] = {
        {"the whole run of single bytes", 100, 4, 1},
        {"a run's tail", 102, 2, 3},
        {"one byte", 103, 1, 4},
        {"across the gap", 100, 20, 5},
        {"a start that is not held", 99, 5, 5},
        {"past the run's end", 100, 5, 5},
        {"cutting a recorded range", 110, 5, 5},
        {"a recorded range whole", 110, 10, 4},
    };
    for (bool inMemory : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(inMemory ? "in memory: " : "operating system: ") + c.name);
            OpenResult r = Create(engine, folder / "run.dat", inMemory);
            for (std::int64_t b = 100; b < 104; ++b) ASSERT_TRUE(r.file->LockRange(b, 1));
            ASSERT_TRUE(r.file->LockRange(110, 10));
            const bool released = c.left < 5;
            EXPECT_EQ(r.file->UnlockRangeRun(c.offset, c.length), released);
            EXPECT_EQ(r.file->RangeLocks().size(), c.left);
            if (released) EXPECT_TRUE(r.file->LockRange(c.offset, c.length)) << "free again";
            CloseEngineFile(engine, r.file, inMemory, r.id);
            DeleteEngineFile(engine, folder / "run.dat", inMemory);
        }
    }
}

// ---- Two processes ----

TEST_F(FileLayerTwoProcesses, ShareModes) {
    using Op = PeerProcess::Op;
    struct Case {
        const char* name;
        int mine;  // 0 open shared, 1 open exclusive, 2 create, 3 open exclusive read-only
        Op theirs;
        bool refused;
        bool theirsReadOnly = false;
    };
    const Case cases[] = {
        {"shared, shared", 0, Op::Open, false},
        {"shared, exclusive", 0, Op::OpenExclusive, true},
        {"exclusive, shared", 1, Op::Open, true},
        {"exclusive, exclusive", 1, Op::OpenExclusive, true},
        {"created, shared", 2, Op::Open, true},
        {"shared, create", 0, Op::Create, true},
        {"shared, delete", 0, Op::Delete, true},
        {"shared, rename", 0, Op::Rename, true},
        {"exclusive read-only, shared", 3, Op::Open, true},
        {"exclusive read-only, exclusive", 3, Op::OpenExclusive, true},
        {"exclusive read-only, delete", 3, Op::Delete, true},
        {"shared, exclusive read-only", 0, Op::OpenExclusive, true, true},
    };
    const std::string name = folder / "shared.dat";
    const std::string moved = folder / "moved.dat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write("shared.dat", "precious");
        OpenResult mine = c.mine == 2 ? Create(engine, name, false)
                                      : Open(engine, name, false, c.mine != 0, c.mine == 3);
        ASSERT_GT(mine.id, 0);
        if (c.mine == 2) WriteText(*mine.file, mine.id, "precious");
        const std::int64_t result = peer.Run(c.theirs, name, c.theirsReadOnly ? 1 : 0, 0, moved);
        if (c.refused) {
            EXPECT_EQ(result, -KESTRA_OSEACCES);
        } else {
            EXPECT_GT(result, 0);
            peer.Run(Op::Close);
        }
        EXPECT_EQ(ReadAll(name), "precious")
            << "the live file is never truncated, removed or moved";
        EXPECT_FALSE(fs::exists(moved));
        CloseEngineFile(engine, mine.file, false, mine.id);
        // Once closed here, the other process gets what it asked for.
        if (c.theirs == Op::Delete || c.theirs == Op::Rename) {
            EXPECT_EQ(peer.Run(c.theirs, name, 0, 0, moved), 0);
            fs::remove(moved);
        } else {
            EXPECT_GT(peer.Run(c.theirs, name), 0);
            peer.Run(Op::Close);
        }
    }
}

// ---- Descriptors kept after the last close ----

// A shared open that allows it keeps its descriptor after its last close, holding no lock: no
// one is refused anything, and the next open of the name reuses it only while the name leads to
// the same file with the same length; anything else opens the name anew.
TEST_F(FileLayerTwoProcesses, AKeptDescriptorRefusesNothingAndServesOnlyItsOwnFile) {
    using Op = PeerProcess::Op;
    const std::string name = folder / "kept.dat";
    const std::string moved = folder / "moved.dat";
    TFileRegistry& registry = engine.FileRegistry(false);
    const TEngineFileMode keep = {.KeepDescriptor = true};
    struct Case {
        const char* name;
        std::function<void()> between;
        bool reused;
        const char* content;
    };
    const Case cases[] = {
        {"nothing happens", [] {}, true, "precious"},
        {"another process opens it exclusively and closes it",
         [&] {
             EXPECT_GT(peer.Run(Op::OpenExclusive, name), 0);
             peer.Run(Op::Close);
         },
         true, "precious"},
        {"another process rewrites it in place at the same length",
         [&] {
             EXPECT_GT(peer.Run(Op::OpenExclusive, name), 0);
             EXPECT_EQ(peer.Run(Op::WriteAt, name, 0, 0, "PRECIOUS"), 8);
             peer.Run(Op::Close);
         },
         true, "PRECIOUS"},
        {"another process appends",
         [&] {
             EXPECT_GT(peer.Run(Op::Open, name), 0);
             EXPECT_EQ(peer.Run(Op::WriteAt, name, 8, 0, "!"), 1);
             peer.Run(Op::Close);
         },
         false, "precious!"},
        {"another process deletes it and makes another of the same length",
         [&] {
             EXPECT_EQ(peer.Run(Op::Delete, name), 0);
             folder.Write("kept.dat", "replaced");
         },
         false, "replaced"},
        {"another process renames it and a copy takes its name",
         [&] {
             EXPECT_EQ(peer.Run(Op::Rename, name, 0, 0, moved), 0);
             folder.Write("kept.dat", "the copy");
         },
         false, "the copy"},
        {"this process deletes it and makes it again",
         [&] {
             EXPECT_EQ(DeleteEngineFile(engine, name, false), 0);
             EXPECT_EQ(registry.KeptCount(), 0u) << "the kept descriptor went with its name";
             folder.Write("kept.dat", "new file");
         },
         false, "new file"},
        {"this process renames it away and back",
         [&] {
             EXPECT_EQ(RenameEngineFile(engine, name, false, moved), 0);
             EXPECT_EQ(RenameEngineFile(engine, moved, false, name), 0);
         },
         false, "precious"},
        {"this process opens it exclusively",
         [&] {
             OpenResult mine = Open(engine, name, false, true);
             EXPECT_GT(mine.id, 0);
             CloseEngineFile(engine, mine.file, false, mine.id);
         },
         false, "precious"},
        {"it gets the read-only attribute", [&] { ::chmod(name.c_str(), 0444); }, false,
         "precious"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(moved);
        ::chmod(name.c_str(), 0644);
        folder.Write("kept.dat", "precious");
        bool readOnly = false;
        bool attribute = false;
        TBaseFile* file = nullptr;
        THandleId id = OpenEngineFile(engine, name, keep, readOnly, attribute, &file);
        ASSERT_GT(id, 0);
        EXPECT_EQ(ReadText(*file, id, 8), "precious");
        CloseEngineFile(engine, file, false, id);
        EXPECT_EQ(registry.Count(), 0u);
        EXPECT_EQ(registry.KeptCount(), 1u);
        c.between();
        id = OpenKeptEngineFile(engine, name, keep, &file);
        EXPECT_EQ(id > 0, c.reused);
        EXPECT_EQ(registry.KeptCount(), 0u);
        if (id <= 0) {
            readOnly = false;
            id = OpenEngineFile(engine, name, keep, readOnly, attribute, &file);
            ASSERT_GT(id, 0);
        }
        EXPECT_EQ(ReadText(*file, id, 16), c.content);
        // Open here: the other process is refused an exclusive open as always.
        EXPECT_EQ(peer.Run(Op::OpenExclusive, name), -KESTRA_OSEACCES);
        CloseEngineFile(engine, file, false, id);
        engine.FileRegistry(false).FreeKept();
    }
}

TEST(FileLayer, KeptDescriptorsAreBoundedAndGoWithTheirFolderAndTheEngine) {
    TempFolder folder;
    TDataEngine engine;
    TFileRegistry& registry = engine.FileRegistry(false);
    std::vector<int> descriptors;
    for (int n = 0; n < 10; ++n) {
        const std::string name = folder.Write("f" + std::to_string(n) + ".dat", "some bytes");
        bool readOnly = false;
        bool attribute = false;
        TBaseFile* file = nullptr;
        const THandleId id =
            OpenEngineFile(engine, name, {.KeepDescriptor = true}, readOnly, attribute, &file);
        ASSERT_GT(id, 0);
        descriptors.push_back(static_cast<TPhysicalFile*>(file)->Descriptor());
        CloseEngineFile(engine, file, false, id);
    }
    EXPECT_EQ(registry.KeptCount(), TFileRegistry::kMaxKeptFiles);
    // The oldest went first: its name has nothing kept any more.
    TBaseFile* again = nullptr;
    EXPECT_EQ(OpenKeptEngineFile(engine, folder / "f0.dat", {.KeepDescriptor = true}, &again), 0);
    const THandleId newest =
        OpenKeptEngineFile(engine, folder / "f9.dat", {.KeepDescriptor = true}, &again);
    ASSERT_GT(newest, 0);
    EXPECT_EQ(static_cast<TPhysicalFile*>(again)->Descriptor(), descriptors[9]);
    CloseEngineFile(engine, again, false, newest);
    // Opens without the permission (exclusive ones, lock files) never keep their descriptor.
    OpenResult plain = Open(engine, folder.Write("plain.dat", "x"), false, false);
    ASSERT_GT(plain.id, 0);
    CloseEngineFile(engine, plain.file, false, plain.id);
    EXPECT_EQ(registry.KeptCount(), TFileRegistry::kMaxKeptFiles);
    FreeKeptEngineFiles(engine, "/elsewhere/");
    EXPECT_EQ(registry.KeptCount(), TFileRegistry::kMaxKeptFiles);
    FreeKeptEngineFiles(engine, folder.Path());
    EXPECT_EQ(registry.KeptCount(), 0u);
    bool readOnly = false;
    bool attribute = false;
    TBaseFile* file = nullptr;
    const THandleId id = OpenEngineFile(engine, folder / "f1.dat", {.KeepDescriptor = true},
                                        readOnly, attribute, &file);
    ASSERT_GT(id, 0);
    const int last = static_cast<TPhysicalFile*>(file)->Descriptor();
    CloseEngineFile(engine, file, false, id);
    EXPECT_EQ(registry.KeptCount(), 1u);
    engine.Stop();
    EXPECT_EQ(registry.KeptCount(), 0u);
    EXPECT_EQ(::fcntl(last, F_GETFD), -1);
}

// A kept descriptor retaken again and again: each retake looks the name up anew, whatever the
// last one found (the name spelt otherwise than the file, then a file of the very spelling put
// beside it, then that file moved to another spelling, then another put in its place).
TEST(FileLayer, EachRetakeOfAKeptDescriptorLooksItsNameUpAgain) {
    TempFolder folder;
    TDataEngine engine;
    const std::string name = folder / "KEPT.DAT";
    const TEngineFileMode keep = {.KeepDescriptor = true};
    folder.Write("Kept.dat", "precious");
    bool readOnly = false;
    bool attribute = false;
    TBaseFile* file = nullptr;
    THandleId id = OpenEngineFile(engine, name, keep, readOnly, attribute, &file);
    ASSERT_GT(id, 0);
    CloseEngineFile(engine, file, false, id);
    struct Step {
        const char* what;
        std::function<void()> before;
        bool reused;
        const char* content;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, true, "precious"},
        {"nothing changed again", [] {}, true, "precious"},
        {"a file of the very spelling put beside", [&] { folder.Write("KEPT.DAT", "replaced"); },
         false, "replaced"},
        {"nothing changed since", [] {}, true, "replaced"},
        {"the file moved to another spelling (the first file gone)",
         [&] {
             fs::remove(folder / "Kept.dat");
             fs::rename(name, folder / "kept.dat");
         },
         true, "replaced"},
        {"another of the very spelling put in its place",
         [&] { folder.Write("KEPT.DAT", "newfile!"); }, false, "newfile!"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        id = OpenKeptEngineFile(engine, name, keep, &file);
        EXPECT_EQ(id > 0, step.reused);
        if (id <= 0) {
            readOnly = false;
            id = OpenEngineFile(engine, name, keep, readOnly, attribute, &file);
            ASSERT_GT(id, 0);
        }
        EXPECT_EQ(ReadText(*file, id, 16), step.content);
        CloseEngineFile(engine, file, false, id);
    }
}

TEST_F(FileLayerTwoProcesses, RangeLocksAcrossProcesses) {
    using Op = PeerProcess::Op;
    const std::string name = folder.Write("records.dat", "rows");
    OpenResult mine = Open(engine, name, false, false);
    ASSERT_GT(mine.id, 0);
    ASSERT_GT(peer.Run(Op::Open, name), 0);
    ASSERT_TRUE(mine.file->LockRange(4294967295LL - 200, 100));
    EXPECT_EQ(peer.Run(Op::Probe, name, 4294967295LL - 150, 1), 1) << "F_GETLK sees the lock";
    EXPECT_EQ(peer.Run(Op::Probe, name, 4294967295LL - 100, 1), 0);
    EXPECT_EQ(peer.Run(Op::Lock, name, 4294967295LL - 150, 10), 0) << "overlapping";
    EXPECT_EQ(peer.Run(Op::Lock, name, 4294967295LL - 100, 10), 1) << "touching";
    EXPECT_FALSE(mine.file->LockRange(4294967295LL - 95, 1)) << "the other process holds it";
    EXPECT_TRUE(mine.file->UnlockRange(4294967295LL - 200, 100));
    EXPECT_EQ(peer.Run(Op::Probe, name, 4294967295LL - 150, 1), 0) << "released exactly";
    EXPECT_EQ(peer.Run(Op::Lock, name, 4294967295LL - 150, 10), 1);
    EXPECT_EQ(peer.Run(Op::Unlock, name, 4294967295LL - 150, 10), 1);
    // Closing the last handle releases everything the process held on the file.
    ASSERT_TRUE(mine.file->LockRange(10, 10));
    CloseEngineFile(engine, mine.file, false, mine.id);
    EXPECT_EQ(peer.Run(Op::Probe, name, 10, 10), 0);
    EXPECT_EQ(peer.Run(Op::Close), 0);
}

TEST_F(FileLayerTwoProcesses, ARunOfRecordLocksReleasedAtOnceIsFreeForTheOtherProcess) {
    using Op = PeerProcess::Op;
    const std::string name = folder.Write("records.dat", "rows");
    OpenResult mine = Open(engine, name, false, false);
    ASSERT_GT(mine.id, 0);
    ASSERT_GT(peer.Run(Op::Open, name), 0);
    const std::int64_t top = 4294967295LL;
    for (std::int64_t record = 1; record <= 3; ++record) {
        ASSERT_TRUE(mine.file->LockRange(top - record, 1));
    }
    ASSERT_TRUE(mine.file->LockRange(top - 5, 1));
    EXPECT_TRUE(mine.file->UnlockRangeRun(top - 3, 3));
    for (std::int64_t record = 1; record <= 3; ++record) {
        EXPECT_EQ(peer.Run(Op::Probe, name, top - record, 1), 0) << "record " << record;
    }
    EXPECT_EQ(peer.Run(Op::Probe, name, top - 5, 1), 1) << "the record outside the run";
    EXPECT_EQ(peer.Run(Op::Close), 0);
    CloseEngineFile(engine, mine.file, false, mine.id);
}

// Files opened read-only hold only read locks underneath; their range locks still exclude each
// other across processes.
TEST_F(FileLayerTwoProcesses, RangeLocksOfReadOnlyOpensAcrossProcesses) {
    using Op = PeerProcess::Op;
    const std::string name = folder.Write("records.dat", "rows");
    OpenResult mine = Open(engine, name, false, false, true);
    ASSERT_GT(mine.id, 0);
    ASSERT_TRUE(mine.readOnly);
    ASSERT_GT(peer.Run(Op::Open, name, 1), 0);
    const std::int64_t record = 4294967295LL - 3;
    ASSERT_TRUE(mine.file->LockRange(record, 1));
    EXPECT_EQ(peer.Run(Op::Lock, name, record, 1), 0) << "the same record";
    EXPECT_EQ(peer.Run(Op::Lock, name, record + 1, 1), 1) << "the next record";
    EXPECT_FALSE(mine.file->LockRange(record + 1, 1)) << "the other process holds it";
    EXPECT_TRUE(mine.file->UnlockRange(record, 1));
    EXPECT_EQ(peer.Run(Op::Lock, name, record, 1), 1) << "free once released";
    EXPECT_FALSE(mine.file->LockRange(record, 1));
    EXPECT_EQ(peer.Run(Op::Close), 0);
    EXPECT_TRUE(mine.file->LockRange(record, 2)) << "the other process's close released both";
    CloseEngineFile(engine, mine.file, false, mine.id);
}

// ---- Names, existence, renames and deletes ----

// ---- Reads from the mapping ----

std::string ReadTextAt(TBaseFile& file, THandleId id, std::int64_t offset, std::int32_t count) {
    if (file.Seek(id, kSeekFromBeginning, offset) != offset) return "(seek failed)";
    return ReadText(file, id, count);
}

// A shared file is read from its mapping only while a guard against cuts by others is held; an
// exclusive open needs none. A file that cannot be mapped reads the same bytes without it.
TEST(FileLayer, MappedReadsNeedAHeldGuardOrAnExclusiveOpen) {
    struct Case {
        const char* name;
        bool exclusive;
        bool guardAttached;
        bool guardHeld;
        bool mapFails;
        bool mapped;
    };
    const Case cases[] = {
        {"shared, no guard", false, false, false, false, false},
        {"shared, guard not held", false, true, false, false, false},
        {"shared, guard held", false, true, true, false, true},
        {"exclusive", true, false, false, false, true},
        {"exclusive, the mapping fails", true, false, false, true, false},
        {"shared, guard held, the mapping fails", false, true, true, true, false},
    };
    const std::string content = RandomText(3 * 4096 + 100, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        TDataEngine engine;
        const std::string name = folder.Write("table.dat", content);
        OpenResult mine = Open(engine, name, false, c.exclusive);
        ASSERT_GT(mine.id, 0);
        TCutGuard guard;
        if (c.guardAttached) mine.file->AddCutGuard(&guard);
        if (c.guardHeld) guard.Taken();
        SetFailingMap(c.mapFails ? 1 : 0);
        ResetFileMappedReadCount();
        // Whole, across pages, and running over the end (short there, as a positioned read is).
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 0, 100), content.substr(0, 100));
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 4000, 5000), content.substr(4000, 5000));
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 12000, 1000), content.substr(12000));
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 20000, 10), "");
        EXPECT_EQ(FileMappedReadCount(), c.mapped ? 2u : 0u);
        SetFailingMap(0);
        if (c.guardAttached) mine.file->RemoveCutGuard(&guard);
        EXPECT_EQ(CloseEngineFile(engine, mine.file, false, mine.id), 0);
    }
}

// A program outside the engine cuts a file the mapping is read from, below the length the engine
// relies on (it ignores the locks): the bytes still there read as before, those cut away come
// back short as from a positioned read, and the process gets no signal. In a child process, so
// that a signal shows as its end instead of ending the test program. (The cuts fall on page
// boundaries: the rest of a page cut part-way reads as zeros from a mapping, as the system
// gives it.)
TEST(FileLayer, AFileCutUnderTheMappingReadsShortNeverASignal) {
    struct Case {
        const char* name;
        bool exclusive;
        std::int64_t cutTo;
    };
    const Case cases[] = {
        {"exclusive, cut after the first page", true, 4096},
        {"exclusive, cut to nothing", true, 0},
        {"exclusive, cut after two pages", true, 2 * 4096},
        {"shared under a held guard", false, 4096},
    };
    const std::string content = RandomText(5 * 4096 + 100, 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string name = folder.Write("table.dat", content);
        const int answer = testsupport::RunInChild([&] {
            TDataEngine engine;
            OpenResult mine = Open(engine, name, false, c.exclusive);
            if (mine.id <= 0) return 1;
            TCutGuard guard;
            if (!c.exclusive) {
                mine.file->AddCutGuard(&guard);
                guard.Taken();
            }
            ResetFileMappedReadCount();
            // The whole file read from the mapping: the length it relies on is all of it.
            if (ReadTextAt(*mine.file, mine.id, 0, static_cast<std::int32_t>(content.size())) !=
                    content ||
                FileMappedReadCount() != 1) {
                return 2;
            }
            if (::truncate(name.c_str(), static_cast<off_t>(c.cutTo)) != 0) return 3;
            const auto kept = static_cast<std::size_t>(c.cutTo);
            for (const std::int64_t at : {std::int64_t{0}, std::int64_t{4000}, std::int64_t{3 * 4096},
                                          std::int64_t{5 * 4096}}) {
                const std::string expected =
                    static_cast<std::size_t>(at) < kept
                        ? content.substr(static_cast<std::size_t>(at),
                                         std::min<std::size_t>(300, kept - static_cast<std::size_t>(at)))
                        : std::string();
                if (ReadTextAt(*mine.file, mine.id, at, 300) != expected) return 4;
            }
            if (!c.exclusive) {
                guard.Releasing();
                mine.file->RemoveCutGuard(&guard);
            }
            return CloseEngineFile(engine, mine.file, false, mine.id) == 0 ? 0 : 5;
        });
        EXPECT_EQ(answer, 0);
    }
}

// What the file holds now, read by a descriptor of its own (as another program reads it).
std::string FileBytesSeenApart(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An exclusive file's writes inside its length go into its mapping (the page cache): anyone
// reading the file sees them at once, before a flush or a close; bytes beyond the end grow the
// file by positioned writes. A shared file (even under a held guard, where its reads come from
// the mapping), or one that cannot be mapped, writes the same bytes by positioned writes only.
TEST(FileLayer, AnExclusiveFilesWritesInsideItsLengthGoThroughTheMapping) {
    struct Case {
        const char* name;
        bool exclusive;
        bool guardHeld;
        bool mapFails;
        std::uint64_t mappedWrites;
    };
    const Case cases[] = {
        {"exclusive", true, false, false, 3},
        {"exclusive, the mapping fails", true, false, true, 0},
        {"shared, guard held", false, true, false, 0},
        {"shared, no guard held", false, false, false, 0},
    };
    const std::string content = RandomText(3 * 4096 + 100, 17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        TDataEngine engine;
        const std::string name = folder.Write("table.idx", content);
        OpenResult mine = Open(engine, name, false, c.exclusive);
        ASSERT_GT(mine.id, 0);
        TCutGuard guard;
        mine.file->AddCutGuard(&guard);
        if (c.guardHeld) guard.Taken();
        SetFailingMap(c.mapFails ? 1 : 0);
        ResetFileMappedWriteCount();
        std::string expected = content;
        const auto writeAt = [&](std::int64_t at, const std::string& text) {
            ASSERT_EQ(mine.file->Seek(mine.id, kSeekFromBeginning, at), at);
            ASSERT_EQ(WriteText(*mine.file, mine.id, text), static_cast<std::int32_t>(text.size()));
            const auto from = static_cast<std::size_t>(at);
            if (expected.size() < from + text.size()) expected.resize(from + text.size(), '\0');
            expected.replace(from, text.size(), text);
            EXPECT_EQ(FileBytesSeenApart(name), expected) << "after the write at " << at;
        };
        writeAt(4096, RandomText(4096, 1));  // a whole page
        writeAt(4000, RandomText(200, 2));   // across a page boundary
        writeAt(static_cast<std::int64_t>(content.size()) - 50, RandomText(50, 3));    // to the end
        writeAt(static_cast<std::int64_t>(content.size()) - 10, RandomText(4096, 4));  // past it
        EXPECT_EQ(FileMappedWriteCount(), c.mappedWrites);
        // Read back through the engine's own read (the mapping, where it reads from one).
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 0, static_cast<std::int32_t>(expected.size())),
                  expected);
        SetFailingMap(0);
        if (c.guardHeld) guard.Releasing();
        mine.file->RemoveCutGuard(&guard);
        EXPECT_EQ(CloseEngineFile(engine, mine.file, false, mine.id), 0);
        EXPECT_EQ(FileBytesSeenApart(name), expected);
    }
}

// A program outside the engine cuts an exclusive file under its mapping (it ignores the locks):
// a write into the part cut away still lands, by a positioned write that grows the file again,
// and the process gets no signal. In a child process, as above.
TEST(FileLayer, AWriteIntoAFileCutUnderTheMappingLandsNeverASignal) {
    const std::string content = RandomText(5 * 4096, 19);
    for (const std::int64_t cutTo : {std::int64_t{0}, std::int64_t{4096}, std::int64_t{2 * 4096}}) {
        SCOPED_TRACE(cutTo);
        TempFolder folder;
        const std::string name = folder.Write("table.idx", content);
        const std::string text = RandomText(4096, 23);
        const int answer = testsupport::RunInChild([&] {
            TDataEngine engine;
            OpenResult mine = Open(engine, name, false, true);
            if (mine.id <= 0) return 1;
            ResetFileMappedWriteCount();
            // A first write through the mapping: the length the engine relies on is all of it.
            if (mine.file->Seek(mine.id, kSeekFromBeginning, 0) != 0 ||
                WriteText(*mine.file, mine.id, content.substr(0, 100)) != 100 ||
                FileMappedWriteCount() != 1) {
                return 2;
            }
            if (::truncate(name.c_str(), static_cast<off_t>(cutTo)) != 0) return 3;
            if (mine.file->Seek(mine.id, kSeekFromBeginning, 3 * 4096) != 3 * 4096 ||
                WriteText(*mine.file, mine.id, text) != 4096) {
                return 4;
            }
            std::string expected = content.substr(0, static_cast<std::size_t>(cutTo));
            expected.resize(3 * 4096, '\0');
            expected += text;
            if (FileBytesSeenApart(name) != expected) return 5;
            return CloseEngineFile(engine, mine.file, false, mine.id) == 0 ? 0 : 6;
        });
        EXPECT_EQ(answer, 0);
    }
}

// A run of units read in one go from the mapping: each unit's stretches land at their places in
// the unit's part of the target and nothing else is written there; without a held guard (shared)
// nothing is read; a cut by a program outside the engine inside the run reads nothing and gives
// no signal. Writes and cuts move the file's write count. In a child process, as above.
TEST(FileLayer, ARunOfUnitsReadsEachUnitsStretchesFromTheMapping) {
    struct Case {
        const char* name;
        bool exclusive;
        bool guardHeld;
        std::int64_t cutTo;  // -1: no cut
        bool read;
    };
    const Case cases[] = {
        {"exclusive", true, false, -1, true},
        {"shared under a held guard", false, true, -1, true},
        {"shared, guard not held", false, false, -1, false},
        {"exclusive, the run's last units cut away", true, false, 4096, false},
        {"shared under a held guard, cut", false, true, 4096, false},
    };
    const std::string content = RandomText(6 * 4096 + 100, 17);
    const TUnitBytes parts[] = {{0, 10}, {900, 50}};
    constexpr std::uint32_t kUnits = 6;
    const TUnitRun run{kUnits, 1000, 1100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string name = folder.Write("table.dat", content);
        const int answer = testsupport::RunInChild([&] {
            TDataEngine engine;
            OpenResult mine = Open(engine, name, false, c.exclusive);
            if (mine.id <= 0) return 1;
            TCutGuard guard;
            if (!c.exclusive) mine.file->AddCutGuard(&guard);
            if (c.guardHeld) guard.Taken();
            if (c.cutTo >= 0) {
                // The length relied on is all of the file; then the cut behind the engine's back.
                std::string whole(content.size(), '\0');
                if (mine.file->ReadAt(mine.id, 0, whole.data(),
                                      static_cast<std::int32_t>(whole.size())) !=
                        static_cast<std::int32_t>(content.size()) ||
                    ::truncate(name.c_str(), static_cast<off_t>(c.cutTo)) != 0) {
                    return 2;
                }
            }
            std::string target(std::size_t{kUnits} * run.TargetStride, 'x');
            const bool read = mine.file->ReadUnitsPartsAtFromMemory(
                mine.id, 100, parts, run, reinterpret_cast<std::uint8_t*>(target.data()));
            if (read != c.read) return 3;
            for (std::size_t unit = 0; read && unit < kUnits; ++unit) {
                const std::size_t at = unit * run.TargetStride;
                const std::size_t from = 100 + unit * run.SourceStride;
                if (target.compare(at, 10, content, from, 10) != 0 ||
                    target.compare(at + 900, 50, content, from + 900, 50) != 0 ||
                    target[at + 10] != 'x' || target[at + 899] != 'x' || target[at + 950] != 'x') {
                    return 4;
                }
            }
            const std::uint64_t writes = mine.file->WriteSerial();
            if (mine.file->Seek(mine.id, kSeekFromBeginning, 0) != 0 ||
                WriteText(*mine.file, mine.id, "ab") != 2 ||
                mine.file->Write(mine.id, nullptr, 0) != 0 ||
                mine.file->WriteSerial() != writes + 2) {
                return 5;
            }
            if (c.guardHeld) guard.Releasing();
            if (!c.exclusive) mine.file->RemoveCutGuard(&guard);
            return CloseEngineFile(engine, mine.file, false, mine.id) == 0 ? 0 : 6;
        });
        EXPECT_EQ(answer, 0);
    }
}

// Prefetches are hints: whatever offsets and stretches they name (before the file, past its end,
// inside a mapping whose file was cut behind the engine's back, in an in-memory file) they never
// fault, read, count or write anything, and the reads after them answer as before. In a child
// process: a fault would end it with a signal.
TEST(FileLayer, PrefetchesNeverFaultAndChangeNoRead) {
    struct Case {
        const char* name;
        bool inMemory;
        bool exclusive;
        std::int64_t cutTo;  // -1: no cut
    };
    const Case cases[] = {
        {"exclusive", false, true, -1},
        {"exclusive, cut behind the mapping", false, true, 4096},
        {"exclusive, cut to nothing", false, true, 0},
        {"in memory", true, true, -1},
    };
    const std::string content = RandomText(6 * 4096 + 100, 19);
    const TUnitBytes parts[] = {{0, 10}, {900, 5000}, {4000, 0}, {UINT32_MAX - 10, 10}};
    const std::int64_t offsets[] = {-4096, 0, 100, 3 * 4096 + 7, 6 * 4096, INT64_MAX - 4096};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string name = folder.Write("table.dat", content);
        const int answer = testsupport::RunInChild([&] {
            TDataEngine engine;
            OpenResult mine = c.inMemory ? Create(engine, "prefetch.dat", true)
                                         : Open(engine, name, false, c.exclusive);
            if (mine.id <= 0) return 1;
            if (c.inMemory && WriteText(*mine.file, mine.id, content) !=
                                  static_cast<std::int32_t>(content.size())) {
                return 2;
            }
            // The mapping made by a whole read, then the cut.
            if (ReadTextAt(*mine.file, mine.id, 0, static_cast<std::int32_t>(content.size())) !=
                content) {
                return 3;
            }
            if (c.cutTo >= 0 && ::truncate(name.c_str(), static_cast<off_t>(c.cutTo)) != 0) {
                return 4;
            }
            const std::uint64_t writes = mine.file->WriteSerial();
            ResetFileMappedReadCount();
            mine.file->PrefetchFromMemory(offsets, parts);
            if (FileMappedReadCount() != 0 || mine.file->WriteSerial() != writes) return 5;
            const std::size_t kept =
                c.cutTo >= 0 ? static_cast<std::size_t>(c.cutTo) : content.size();
            for (const std::int64_t at : {std::int64_t{0}, std::int64_t{3 * 4096}}) {
                const auto from = static_cast<std::size_t>(at);
                const std::string expected =
                    from < kept ? content.substr(from, std::min<std::size_t>(300, kept - from))
                                : std::string();
                if (ReadTextAt(*mine.file, mine.id, at, 300) != expected) return 6;
            }
            return CloseEngineFile(engine, mine.file, c.inMemory, mine.id) == 0 ? 0 : 7;
        });
        EXPECT_EQ(answer, 0);
    }
}

// A positioned read (ReadAt) answers as the seek and the read after it: the same bytes, the same
// count (short at the end, 0 beyond it, -1 for a negative count), the seek's failure for a
// negative offset, nothing for a handle not held, and the handle left where the read left it;
// for operating-system files read from the mapping, by positioned reads, and in-memory files.
// ReadAtPositioned answers the same without ever reading the mapping.
TEST(FileLayer, APositionedReadAnswersAsTheSeekAndTheReadAfterIt) {
    struct Source {
        const char* name;
        bool inMemory;
        bool exclusive;
        bool mapFails;
    };
    const Source sources[] = {
        {"exclusive, from the mapping", false, true, false},
        {"exclusive, the mapping fails", false, true, true},
        {"shared, no guard", false, false, false},
        {"in memory", true, false, false},
    };
    struct Read {
        std::int64_t offset;
        std::int32_t count;
    };
    const Read reads[] = {{0, 100},    {4000, 5000}, {12000, 1000}, {12388, 10}, {12389, 10},
                          {20000, 10}, {7, 0},       {-1, 10},      {5, -1}};
    const std::string content = RandomText(3 * 4096 + 100, 11);
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        TempFolder folder;
        TDataEngine engine;
        const std::string name =
            source.inMemory ? std::string("readat.dat") : folder.Write("readat.dat", content);
        OpenResult mine = source.inMemory ? Create(engine, name, true)
                                          : Open(engine, name, false, source.exclusive);
        ASSERT_GT(mine.id, 0);
        if (source.inMemory) ASSERT_EQ(WriteText(*mine.file, mine.id, content), 12388);
        SetFailingMap(source.mapFails ? 1 : 0);
        for (const THandleId id : {mine.id, mine.id + 100}) {
            for (const Read& read : reads) {
                SCOPED_TRACE(std::to_string(id) + " at " + std::to_string(read.offset) + " for " +
                             std::to_string(read.count));
                const std::size_t size = static_cast<std::size_t>(std::max(read.count, 0));
                // From a place of its own first: the read must not depend on the last one.
                mine.file->Seek(id, kSeekFromBeginning, 3);
                std::string expected(size, '\1');
                std::int32_t expectedGot = TBaseFile::kReadAtSeekFailed;
                if (mine.file->Seek(id, kSeekFromBeginning, read.offset) == read.offset) {
                    expectedGot = mine.file->Read(id, expected.data(), read.count);
                }
                const std::int64_t expectedPosition = mine.file->Position(id);
                mine.file->Seek(id, kSeekFromBeginning, 3);
                std::string got(size, '\1');
                EXPECT_EQ(mine.file->ReadAt(id, read.offset, got.data(), read.count),
                          expectedGot);
                EXPECT_EQ(got, expected);
                EXPECT_EQ(mine.file->Position(id), expectedPosition);
                // The read that never takes the mapping answers the same (a negative offset
                // goes the seek's way, as ReadAt's).
                mine.file->Seek(id, kSeekFromBeginning, 3);
                std::string positioned(size, '\1');
                ResetFileMappedReadCount();
                EXPECT_EQ(
                    mine.file->ReadAtPositioned(id, read.offset, positioned.data(), read.count),
                    expectedGot);
                if (read.offset >= 0) EXPECT_EQ(FileMappedReadCount(), 0u);
                EXPECT_EQ(positioned, expected);
                EXPECT_EQ(mine.file->Position(id), expectedPosition);
            }
        }
        SetFailingMap(0);
        EXPECT_EQ(CloseEngineFile(engine, mine.file, source.inMemory, mine.id), 0);
    }
}

// The other process writes, grows and cuts the file while this one reads it through the mapping:
// its writes show at once, bytes beyond the length confirmed under the guard come from a
// positioned read, and after a cut made while the guard was not held nothing beyond the new end
// is read from the mapping.
TEST_F(FileLayerTwoProcesses, TheMappingShowsTheOtherProcessesWritesGrowthsAndCuts) {
    using Op = PeerProcess::Op;
    const std::string content = RandomText(3 * 4096 + 100, 11);
    const std::string name = folder.Write("table.dat", content);
    OpenResult mine = Open(engine, name, false, false);
    ASSERT_GT(mine.id, 0);
    TCutGuard guard;
    mine.file->AddCutGuard(&guard);
    guard.Taken();
    ASSERT_GT(peer.Run(Op::Open, name), 0);
    // Every read is made twice, by the seek and the read and by the read at an offset, which
    // must agree (each of the two is counted as a mapped read where it is one).
    const auto readBothWays = [&](std::int64_t offset, std::int32_t count) {
        const std::string text = ReadTextAt(*mine.file, mine.id, offset, count);
        std::string atOffset(static_cast<std::size_t>(count), '\0');
        const std::int32_t got = mine.file->ReadAt(mine.id, offset, atOffset.data(), count);
        atOffset.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        EXPECT_EQ(atOffset, text) << "at " << offset;
        return text;
    };
    ResetFileMappedReadCount();
    EXPECT_EQ(readBothWays(5000, 300), content.substr(5000, 300));
    EXPECT_EQ(FileMappedReadCount(), 2u);

    // A change inside the mapped bytes shows at once.
    ASSERT_EQ(peer.Run(Op::WriteAt, name, 5000, 0, "CHANGED"), 7);
    EXPECT_EQ(readBothWays(5000, 7), "CHANGED");
    EXPECT_EQ(FileMappedReadCount(), 4u);

    // Growth beyond the confirmed length: read all the same, by a positioned read.
    const auto end = static_cast<std::int64_t>(content.size());
    ASSERT_EQ(peer.Run(Op::WriteAt, name, end + 8000, 0, "TAIL"), 4);
    EXPECT_EQ(readBothWays(end + 8000, 10), "TAIL");
    EXPECT_EQ(readBothWays(end, 4), std::string(4, '\0'));
    EXPECT_EQ(FileMappedReadCount(), 4u);
    // The next hold confirms the new length: the mapping grows to it.
    guard.Releasing();
    guard.Taken();
    EXPECT_EQ(readBothWays(end + 8000, 4), "TAIL");
    EXPECT_EQ(FileMappedReadCount(), 6u);

    // The other process cuts the file while the guard is not held (as a writer does under the
    // table's write lock): the next hold reads nothing beyond the new end from the mapping.
    guard.Releasing();
    EXPECT_EQ(readBothWays(0, 10), content.substr(0, 10));
    EXPECT_EQ(FileMappedReadCount(), 6u) << "no guard held: a positioned read";
    ASSERT_EQ(peer.Run(Op::Cut, name, 4096), 0);
    guard.Taken();
    EXPECT_EQ(readBothWays(5000, 7), "");
    EXPECT_EQ(readBothWays(end + 8000, 4), "");
    EXPECT_EQ(readBothWays(4000, 200), content.substr(4000, 96));
    EXPECT_EQ(readBothWays(4000, 96), content.substr(4000, 96));
    EXPECT_EQ(FileMappedReadCount(), 8u);

    // This object's own cut and growth move the length it reads below at once.
    ASSERT_EQ(mine.file->Seek(mine.id, kSeekFromBeginning, 100), 100);
    ASSERT_EQ(mine.file->Write(mine.id, nullptr, 0), 0);
    EXPECT_EQ(readBothWays(50, 100), content.substr(50, 50));
    EXPECT_EQ(readBothWays(4000, 10), "");
    ASSERT_EQ(mine.file->Seek(mine.id, kSeekFromBeginning, 3 * 4096), 3 * 4096);
    ASSERT_EQ(WriteText(*mine.file, mine.id, "OWN"), 3);
    ResetFileMappedReadCount();
    EXPECT_EQ(readBothWays(3 * 4096, 3), "OWN");
    EXPECT_EQ(readBothWays(0, 100), content.substr(0, 100));
    EXPECT_EQ(FileMappedReadCount(), 4u);
    EXPECT_EQ(peer.Run(Op::Close), 0);

    guard.Releasing();
    mine.file->RemoveCutGuard(&guard);
    EXPECT_EQ(CloseEngineFile(engine, mine.file, false, mine.id), 0);
}

// A length confirmed under one hold of a guard is carried into the next hold when its owner
// says no one changed the file in between: the other process's later growth is then read by a
// positioned read (the old length stays the floor). Not carried, or carried past a hold in
// between that carried nothing, the next mapped read looks at the length anew and reads the
// growth from the mapping. The uncut prefix is read from the mapping with no guard held.
TEST_F(FileLayerTwoProcesses, AConfirmedLengthIsCarriedOnlyIntoTheNextHold) {
    using Op = PeerProcess::Op;
    struct Case {
        const char* name;
        int holdsBetween;
        bool carry;
        bool growthMapped;
    };
    const Case cases[] = {
        {"carried into the next hold", 0, true, false},
        {"not carried", 0, false, true},
        {"carried past a hold in between", 1, true, true},
    };
    const std::string content = RandomText(3 * 4096 + 100, 17);
    const auto end = static_cast<std::int64_t>(content.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = folder.Write(std::string(c.name) + ".dat", content);
        OpenResult mine = Open(engine, name, false, false);
        ASSERT_GT(mine.id, 0);
        TCutGuard guard;
        mine.file->AddCutGuard(&guard);
        mine.file->SetUncutPrefix(64);
        guard.Taken();
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 5000, 300), content.substr(5000, 300));
        guard.Releasing();
        for (int i = 0; i < c.holdsBetween; ++i) {
            guard.Taken();
            guard.Releasing();
        }
        ASSERT_GT(peer.Run(Op::Open, name), 0);
        ASSERT_EQ(peer.Run(Op::WriteAt, name, end + 100, 0, "TAIL"), 4);
        EXPECT_EQ(peer.Run(Op::Close), 0);
        ResetFileMappedReadCount();
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 10, 40), content.substr(10, 40));
        EXPECT_EQ(FileMappedReadCount(), 1u) << "the prefix, no guard held";
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 40, 40), content.substr(40, 40));
        EXPECT_EQ(FileMappedReadCount(), 1u) << "past the prefix, no guard held";
        guard.Taken();
        if (c.carry) mine.file->CarryConfirmedEnd(&guard);
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, 5000, 10), content.substr(5000, 10));
        EXPECT_EQ(ReadTextAt(*mine.file, mine.id, end + 100, 4), "TAIL");
        EXPECT_EQ(FileMappedReadCount(), c.growthMapped ? 3u : 2u);
        guard.Releasing();
        mine.file->RemoveCutGuard(&guard);
        EXPECT_EQ(CloseEngineFile(engine, mine.file, false, mine.id), 0);
    }
}

TEST(FileLayer, ExistenceDoesNotDependOnTheFileTime) {
    TempFolder folder;
    TDataEngine engine;
    for (const std::time_t when : {std::time_t{0}, std::time_t{7258118400}}) {  // 1970, 2200
        SCOPED_TRACE(when);
        const std::string name = folder.Write("Old.dat", "table");
        struct utimbuf times {
            when, when
        };
        ASSERT_EQ(::utime(name.c_str(), &times), 0);
        EXPECT_TRUE(engine.FileExists(name, false));
        EXPECT_TRUE(engine.FileExists(folder / "OLD.DAT", false)) << "the case variant exists";
    }
    fs::create_directory(folder / "folder.dat");
    EXPECT_FALSE(engine.FileExists(folder / "folder.dat", false));
    EXPECT_EQ(Open(engine, folder / "folder.dat", false, false).id, -KESTRA_OSEACCES);
}

TEST(FileLayer, CaseVariantsResolveToTheExistingFile) {
    TempFolder folder;
    TDataEngine engine;
    folder.Write("Agencias.DAT", "abc");
    OpenResult r = Open(engine, folder / "AGENCIAS.dat", false, false);
    ASSERT_GT(r.id, 0);
    EXPECT_EQ(ReadText(*r.file, r.id, 10), "abc");
    CloseEngineFile(engine, r.file, false, r.id);
    OpenResult made = Create(engine, folder / "agencias.dat", false);
    ASSERT_GT(made.id, 0);
    WriteText(*made.file, made.id, "new");
    CloseEngineFile(engine, made.file, false, made.id);
    EXPECT_EQ(ReadAll(folder / "Agencias.DAT"), "new") << "a create reuses the case variant";
    EXPECT_FALSE(fs::exists(folder / "agencias.dat"));
}

TEST(FileLayer, RenameAndDeleteRules) {
    TempFolder folder;
    TDataEngine engine;
    const std::string a = folder.Write("a.dat", "AAA");
    const std::string b = folder.Write("b.dat", "BBB");
    EXPECT_EQ(RenameEngineFile(engine, a, false, b), -KESTRA_OSEACCES) << "never replaces a file";
    EXPECT_EQ(RenameEngineFile(engine, a, false, folder / "B.DAT"), -KESTRA_OSEACCES);
    EXPECT_EQ(ReadAll(a), "AAA");
    EXPECT_EQ(ReadAll(b), "BBB");

    OpenResult open = Open(engine, b, false, false);
    EXPECT_EQ(RenameEngineFile(engine, a, false, b), -KESTRA_OSEACCES) << "target registered";
    EXPECT_EQ(RenameEngineFile(engine, b, false, folder / "c.dat"), -KESTRA_OSEACCES);
    EXPECT_EQ(DeleteEngineFile(engine, b, false), -KESTRA_OSEACCES);
    CloseEngineFile(engine, open.file, false, open.id);

    EXPECT_EQ(RenameEngineFile(engine, a, false, folder / "c.dat"), 0);
    EXPECT_EQ(ReadAll(folder / "c.dat"), "AAA");
    EXPECT_EQ(RenameEngineFile(engine, folder / "c.dat", false, folder / "C.dat"), 0)
        << "a change of letter case only";
    EXPECT_EQ(ReadAll(folder / "C.dat"), "AAA");
    EXPECT_EQ(RenameEngineFile(engine, folder / "missing.dat", false, folder / "d.dat"),
              -KESTRA_OSENOENT);
    EXPECT_EQ(DeleteEngineFile(engine, folder / "C.DAT", false), 0);
    EXPECT_FALSE(fs::exists(folder / "C.dat"));
    EXPECT_EQ(DeleteEngineFile(engine, folder / "C.dat", false), -KESTRA_OSENOENT);

    // In memory: renaming moves the object to its new sorted place.
    for (const char* name : {"/m/zeta.dat", "/m/beta.dat"}) {
        OpenResult made = Create(engine, name, true);
        CloseEngineFile(engine, made.file, true, made.id);
    }
    EXPECT_EQ(RenameEngineFile(engine, "/m/zeta.dat", true, "/m/beta.dat"), -KESTRA_OSEACCES);
    EXPECT_EQ(RenameEngineFile(engine, "/m/zeta.dat", true, "/m/alpha.dat"), 0);
    EXPECT_EQ(engine.FileRegistry(true).At(0)->RegisteredName(), "/m/alpha.dat");
    EXPECT_EQ(RenameEngineFile(engine, "/m/none.dat", true, "/m/x.dat"), -KESTRA_OSENOENT);
}

TEST(FileLayer, RenameAcrossFileSystemsCopiesThenDeletes) {
    TempFolder folder;
    TDataEngine engine;
    std::string other = "/dev/shm/filelayer-XXXXXX";
    struct stat here {};
    struct stat there {};
    if (::mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path otherFolder(other);
    if (::stat(other.c_str(), &there) != 0 || ::stat((folder / "").c_str(), &here) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(otherFolder);
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    const std::string source = folder.Write("move.dat", "moving");
    const std::string taken = (otherFolder / "taken.dat").string();
    std::ofstream(taken) << "taken";
    EXPECT_EQ(RenameEngineFile(engine, source, false, taken), -KESTRA_OSEACCES);
    EXPECT_EQ(ReadAll(taken), "taken");
    const std::string target = (otherFolder / "moved.dat").string();
    EXPECT_EQ(RenameEngineFile(engine, source, false, target), 0);
    EXPECT_EQ(ReadAll(target), "moving");
    EXPECT_FALSE(fs::exists(source));
    fs::remove_all(otherFolder);
}

// ---- Copies ----

TEST(FileLayer, CompressedCopyRoundTrip) {
    TempFolder folder;
    TDataEngine engine;
    const std::string content = RandomText(2 * kFileChunkSize + 1, 9);
    const std::string source = folder.Write("source.dat", content);
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        OpenResult in = Open(engine, source, false, false);
        ASSERT_GT(in.id, 0);
        std::vector<int> percents;
        const TCopyProgress progress = [&](std::string_view name, int percent) {
            EXPECT_EQ(name, source);
            percents.push_back(percent);
        };
        const std::string copy = folder / ("copy" + std::to_string(level) + ".bak");
        ASSERT_EQ(CopyToNamedFile(engine, *in.file, in.id, 10, progress, level, copy, false), 0);
        CloseEngineFile(engine, in.file, false, in.id);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.front(), 0);
        EXPECT_EQ(percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

        const std::string stored = ReadAll(copy);
        if (level == 0) {
            EXPECT_EQ(stored, content) << "a plain copy is the bytes as they are";
        } else {
            const TMD5Digest marker = MD5String(kCompressionMarkerText);
            ASSERT_GT(stored.size(), 17u);
            EXPECT_EQ(std::memcmp(stored.data(), marker.data(), 16), 0);
            EXPECT_EQ(stored[16], 6);
            // Three chunks: 65,528 + 65,528 + 1 bytes, each behind its 32-bit length.
            std::size_t at = 17;
            std::vector<std::size_t> sizes;
            while (at + 4 <= stored.size()) {
                std::uint32_t length = 0;
                for (int i = 3; i >= 0; --i)
                    length = length << 8 | static_cast<std::uint8_t>(stored[at + i]);
                std::vector<std::uint8_t> out(kFileChunkSize);
                uLongf outLength = kFileChunkSize;
                ASSERT_EQ(
                    uncompress(out.data(), &outLength,
                               reinterpret_cast<const Bytef*>(stored.data() + at + 4), length),
                    Z_OK);
                sizes.push_back(outLength);
                at += 4 + length;
            }
            EXPECT_EQ(at, stored.size());
            EXPECT_EQ(sizes, (std::vector<std::size_t>{65528, 65528, 1}));
        }

        OpenResult out = Create(engine, folder / "restored.dat", false);
        ASSERT_EQ(CopyFromNamedFile(engine, *out.file, out.id, 1, nullptr, copy, false), 0);
        CloseEngineFile(engine, out.file, false, out.id);
        EXPECT_EQ(ReadAll(folder / "restored.dat"), content);
        EXPECT_EQ(engine.FileRegistry(false).Count(), 0u) << "every handle is closed";
    }
}

// An application's compression hooks replace zlib for the chunks of compressed copies, both
// ways; a hook's chunk that could not be read back is refused while the copy is written.
TEST(FileLayer, CompressedCopiesGoThroughTheCompressionHooks) {
    TempFolder folder;
    TDataEngine engine;
    const std::string content = RandomText(kFileChunkSize + 5, 4);
    const std::string source = folder.Write("source.dat", content);
    // The "compression": a tag byte and the bytes in reverse order.
    int compressed = 0;
    int decompressed = 0;
    engine.SetOnCompress([&](const std::uint8_t* in, std::size_t n, std::uint8_t level) {
        EXPECT_EQ(level, 6);
        ++compressed;
        std::vector<std::uint8_t> out{'H'};
        out.insert(out.end(), std::reverse_iterator(in + n), std::reverse_iterator(in));
        return out;
    });
    engine.SetOnDecompress([&](const std::uint8_t* in, std::size_t n) {
        ++decompressed;
        EXPECT_GT(n, 0u);
        EXPECT_EQ(in[0], 'H');
        return std::vector<std::uint8_t>(std::reverse_iterator(in + n),
                                         std::reverse_iterator(in + 1));
    });
    const std::string copy = folder / "hooked.bak";
    OpenResult in = Open(engine, source, false, false);
    ASSERT_GT(in.id, 0);
    ASSERT_EQ(CopyToNamedFile(engine, *in.file, in.id, 1, nullptr, 6, copy, false), 0);
    CloseEngineFile(engine, in.file, false, in.id);
    EXPECT_EQ(compressed, 2);
    const std::string stored = ReadAll(copy);
    ASSERT_EQ(stored.size(), 17u + 4 + 1 + kFileChunkSize + 4 + 1 + 5);
    EXPECT_EQ(stored[17 + 4], 'H');
    EXPECT_EQ(stored[17 + 4 + 1], content[kFileChunkSize - 1]);

    OpenResult out = Create(engine, folder / "restored.dat", false);
    ASSERT_EQ(CopyFromNamedFile(engine, *out.file, out.id, 1, nullptr, copy, false), 0);
    CloseEngineFile(engine, out.file, false, out.id);
    EXPECT_EQ(decompressed, 2);
    EXPECT_EQ(ReadAll(folder / "restored.dat"), content);

    struct Case {
        const char* what;
        std::size_t outputSize;
    } cases[] = {
        {"no output", 0},
        {"a chunk beyond the reader's bound", kMaxCompressedChunkSize + 1},
    };
    for (const Case& c : cases) {
        engine.SetOnCompress([&](const std::uint8_t*, std::size_t, std::uint8_t) {
            return std::vector<std::uint8_t>(c.outputSize, 1);
        });
        OpenResult again = Open(engine, source, false, false);
        ASSERT_GT(again.id, 0);
        int code = 0;
        try {
            CopyToNamedFile(engine, *again.file, again.id, 1, nullptr, 6, folder / "bad.bak",
                            false);
        } catch (const EKESTRAEngineError& error) {
            code = error.ErrorCode();
        }
        CloseEngineFile(engine, again.file, false, again.id);
        EXPECT_EQ(code, KESTRA_COMPRESS) << c.what;
    }
    engine.SetOnCompress({});
    engine.SetOnDecompress({});
}

TEST(FileLayer, CompressedCopyOfAnEmptyFileIsSeventeenBytes) {
    TempFolder folder;
    TDataEngine engine;
    OpenResult in = Create(engine, "/mem/empty.dat", true);
    ASSERT_EQ(CopyToNamedFile(engine, *in.file, in.id, 1, nullptr, 9, folder / "empty.bak", false),
              0);
    const std::string stored = ReadAll(folder / "empty.bak");
    ASSERT_EQ(stored.size(), 17u);
    EXPECT_EQ(stored[16], 9);
    OpenResult out = Create(engine, "/mem/restored.dat", true);
    EXPECT_EQ(CopyFromNamedFile(engine, *out.file, out.id, 1, nullptr, folder / "empty.bak", false),
              0);
    EXPECT_EQ(out.file->GetSize(), 0);
}

TEST(FileLayer, StoredCopiesFollowOneAnotherInOneFile) {
    TDataEngine engine;
    const std::string first = RandomText(kFileChunkSize + 10, 1);
    const std::string second = RandomText(300, 2);
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        OpenResult a = Create(engine, "/mem/a.dat", true);
        OpenResult b = Create(engine, "/mem/b.dat", true);
        WriteText(*a.file, a.id, first);
        WriteText(*b.file, b.id, second);
        OpenResult stream = Create(engine, "/mem/stream.bin", true);
        WriteText(*stream.file, stream.id, "HEAD");
        ASSERT_EQ(CopyEngineFile(engine, *a.file, a.id, 1, nullptr, level, *stream.file, stream.id),
                  0);
        ASSERT_EQ(CopyEngineFile(engine, *b.file, b.id, 1, nullptr, level, *stream.file, stream.id),
                  0);
        WriteText(*stream.file, stream.id, "TAIL");

        stream.file->Seek(stream.id, kSeekFromBeginning, 4);
        ASSERT_EQ(SkipStoredCopy(engine, *stream.file, stream.id,
                                 static_cast<std::int64_t>(first.size())),
                  0);
        OpenResult target = Create(engine, "/mem/target.dat", true);
        WriteText(*target.file, target.id, "stale");
        ASSERT_EQ(
            CopyFromOpenFile(engine, *target.file, target.id, 1, nullptr,
                             static_cast<std::int64_t>(second.size()), *stream.file, stream.id),
            0);
        target.file->Seek(target.id, kSeekFromBeginning, 0);
        EXPECT_EQ(ReadText(*target.file, target.id, 1000), second);
        EXPECT_EQ(ReadText(*stream.file, stream.id, 10), "TAIL");

        // A stored copy that ends early is an error, not a short success.
        OpenResult alone = Create(engine, "/mem/alone.bin", true);
        ASSERT_EQ(CopyEngineFile(engine, *a.file, a.id, 1, nullptr, level, *alone.file, alone.id),
                  0);
        alone.file->Seek(alone.id, kSeekFromBeginning, 0);
        EXPECT_EQ(SkipStoredCopy(engine, *alone.file, alone.id,
                                 static_cast<std::int64_t>(first.size()) + 1),
                  -KESTRA_READERR);
        for (OpenResult* r : {&a, &b, &stream, &target, &alone}) {
            const std::string name(r->file->Name().view());
            CloseEngineFile(engine, r->file, true, r->id);
            DeleteEngineFile(engine, name, true);
        }
    }
}

TEST(FileLayer, HostileCompressedChunksRaiseUncompress) {
    TempFolder folder;
    TDataEngine engine;
    const TMD5Digest marker = MD5String(kCompressionMarkerText);
    const std::string header(reinterpret_cast<const char*>(marker.data()), marker.size());
    auto chunk = [](std::uint32_t length) {
        std::string prefix(4, '\0');
        for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>(length >> (8 * i));
        return prefix;
    };
    // 64 MiB of zeros in one chunk of some 64 kilobytes.
    std::string bomb;
    {
        std::vector<std::uint8_t> zeros(64 << 20);
        std::vector<std::uint8_t> packed(compressBound(zeros.size()));
        uLongf length = packed.size();
        ASSERT_EQ(compress2(packed.data(), &length, zeros.data(), zeros.size(), 9), Z_OK);
        ASSERT_LE(length, kMaxCompressedChunkSize);
        bomb.assign(reinterpret_cast<const char*>(packed.data()), length);
    }
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"inflates far beyond one chunk", chunk(static_cast<std::uint32_t>(bomb.size())) + bomb},
        {"length beyond any chunk", chunk(0xFFFFFFFFu) + "abc"},
        {"chunk cut short", chunk(1000) + "abc"},
        {"length cut short", std::string("\x10\x00", 2)},
        {"not a zlib stream", chunk(5) + "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = folder.Write("hostile.bak", header + "\x06" + c.body);
        OpenResult out = Create(engine, "/mem/out.dat", true);
        int code = 0;
        try {
            CopyFromNamedFile(engine, *out.file, out.id, 1, nullptr, copy, false);
        } catch (const EKESTRAEngineError& e) {
            code = e.ErrorCode();
        }
        EXPECT_EQ(code, KESTRA_UNCOMPRESS);
        EXPECT_EQ(engine.FileRegistry(false).Count(), 0u) << "the source was closed";
        EXPECT_LE(out.file->GetSize(), kFileChunkSize);
        CloseEngineFile(engine, out.file, true, out.id);
    }
}

// ---- The failing-write hook ----

// A truncation of an exclusive file to the end it already has is left out; every other one
// still cuts the file, whatever was written since (also by a failed write), and a shared file
// is cut even when another writer lengthened it behind the object's back.
TEST(FileLayer, TruncationsCutTheFileWhateverWasWrittenSince) {
    TempFolder folder;
    TDataEngine engine;
    struct Step {
        const char* what;
        std::int64_t at;
        std::int32_t bytes;  // 0: truncate at `at`; -1: a failing write of 4 bytes at `at`
        std::int64_t size;   // on disk afterwards
    };
    const Step steps[] = {
        {"write the header", 0, 100, 100},
        {"empty", 40, 0, 40},
        {"empty again", 40, 0, 40},
        {"append past the end", 40, 30, 70},
        {"empty after the append", 40, 0, 40},
        {"overwrite within, then empty", 10, 20, 40},
        {"empty", 40, 0, 40},
        {"write far out", 200, 8, 208},
        {"cut to 120", 120, 0, 120},
        {"empty", 40, 0, 40},
        {"a failing write past the end", 40, -1, 40},
        {"empty after the failure", 40, 0, 40},
        {"grow by truncation", 90, 0, 90},
        {"empty after growing", 40, 0, 40},
    };
    const std::string text(300, 'x');
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const std::string name = folder / (exclusive ? "exclusive.dat" : "shared.dat");
        OpenResult made = Create(engine, name, false);
        ASSERT_GT(made.id, 0);
        CloseEngineFile(engine, made.file, false, made.id);
        OpenResult r = Open(engine, name, false, exclusive);
        ASSERT_GT(r.id, 0);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            ASSERT_EQ(r.file->Seek(r.id, kSeekFromBeginning, step.at), step.at);
            if (step.bytes < 0) {
                SetFailingWrite(1, ENOSPC);
                EXPECT_EQ(r.file->Write(r.id, text.data(), 4), -1);
                SetFailingWrite(0);
            } else {
                EXPECT_EQ(r.file->Write(r.id, step.bytes > 0 ? text.data() : nullptr, step.bytes),
                          step.bytes);
            }
            EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(name)), step.size);
        }
        if (!exclusive) {
            // Another writer lengthens the shared file; the object's own end is stale then.
            std::ofstream(name, std::ios::binary | std::ios::app) << "more";
            ASSERT_EQ(r.file->Seek(r.id, kSeekFromBeginning, 40), 40);
            EXPECT_EQ(r.file->Write(r.id, nullptr, 0), 0);
            EXPECT_EQ(fs::file_size(name), 40u) << "a shared file is always cut";
        }
        // A new open knows nothing of the last one's end.
        CloseEngineFile(engine, r.file, false, r.id);
        std::ofstream(name, std::ios::binary | std::ios::app) << "after close";
        r = Open(engine, name, false, exclusive);
        ASSERT_EQ(r.file->Seek(r.id, kSeekFromBeginning, 40), 40);
        EXPECT_EQ(r.file->Write(r.id, nullptr, 0), 0);
        EXPECT_EQ(fs::file_size(name), 40u);
        CloseEngineFile(engine, r.file, false, r.id);
    }
}

TEST(FileLayer, FailingWriteHook) {
    TempFolder folder;
    TDataEngine engine;
    OpenResult r = Create(engine, folder / "hook.dat", false);
    ResetFileWriteCount();
    SetFailingWrite(2, ENOSPC);
    EXPECT_EQ(WriteText(*r.file, r.id, "one"), 3);
    errno = 0;
    EXPECT_EQ(WriteText(*r.file, r.id, "two"), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(WriteText(*r.file, r.id, "three"), 5) << "the hook fires once";
    EXPECT_EQ(FileWriteCount(), 3u);

    // A copy whose write fails reports the failure and leaves no destination.
    SetFailingWrite(2, EIO, "target");
    const std::int32_t rc =
        CopyToNamedFile(engine, *r.file, r.id, 1, nullptr, 6, folder / "target.bak", false);
    EXPECT_EQ(rc, -KESTRA_OSUNKNOWN);
    EXPECT_FALSE(fs::exists(folder / "target.bak"));
    SetFailingWrite(0);
    CloseEngineFile(engine, r.file, false, r.id);
}

}  // namespace
}  // namespace engine::storage
