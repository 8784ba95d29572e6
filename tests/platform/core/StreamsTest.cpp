// Memory and file streams: positions, sizes, short transfers and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/Streams.h"
#include "tests/support/TempFolder.h"

namespace platform {
namespace {

using testsupport::TempFolder;

// Sizes the buffer from Size(), rewinds and reads everything. ReadBuffer throws on a short read,
// so a wrong size fails loudly. The position is left at the end.
std::string ReadAll(TStream& stream) {
    std::string out(static_cast<std::size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    return out;
}

// The same walk over both stream kinds: seeks from each origin, reads past the end, writing
// past the end, shrinking.
void WalkStream(TStream& s) {
    // The stream must start empty at position 0, so after this write both size and position are 5.
    s.WriteBuffer("hello", 5);
    EXPECT_EQ(s.Position(), 5);
    struct Seek {
        std::int64_t offset;
        TSeekOrigin origin;
        std::int64_t expected;  // -1: refused, position unchanged
    } seeks[] = {
        {-2, TSeekOrigin::soEnd, 3},
        {1, TSeekOrigin::soCurrent, 4},
        {-5, TSeekOrigin::soCurrent, -1},
        {-1, TSeekOrigin::soBeginning, -1},
        {INT64_MAX, TSeekOrigin::soCurrent, -1},
        {INT64_MIN, TSeekOrigin::soEnd, -1},
        {1, TSeekOrigin::soBeginning, 1},
    };
    // Starting at position 5 with size 5: soEnd -2 gives 3, and +1 gives 4. Refusals return -1 and
    // keep the position: 4 - 5 would be negative, INT64_MAX from 4 overflows, and INT64_MIN from
    // the end is out of range.
    for (const auto& k : seeks) {
        const std::int64_t before = s.Position();
        EXPECT_EQ(s.Seek(k.offset, k.origin), k.expected) << k.offset;
        EXPECT_EQ(s.Position(), k.expected < 0 ? before : k.expected) << k.offset;
    }
    char buf[16] = {};
    // From position 1 with size 5, only 4 bytes remain.
    EXPECT_EQ(s.Read(buf, 10), 4);  // short read at the end
    EXPECT_EQ(std::string(buf, 4), "ello");
    EXPECT_EQ(s.Read(buf, 10), 0);
    // A position past the end is allowed. Reading there returns 0 bytes instead of failing.
    s.SetPosition(8);
    EXPECT_EQ(s.Read(buf, 1), 0);
    s.WriteBuffer("!", 1);  // fills the gap 5..7 with zeros
    EXPECT_EQ(s.Size(), 9);
    EXPECT_EQ(ReadAll(s), std::string("hello\0\0\0!", 9));
    s.SetPosition(9);
    s.SetSize(3);
    // Shrinking below the current position pulls the position back to the new size.
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(ReadAll(s), "hel");
    s.SetPosition(1);
    // Five bytes from position 1 need bytes 1 to 5, but only 2 remain. ReadBuffer throws where
    // Read would return a short count.
    EXPECT_THROW(s.ReadBuffer(buf, 5), EReadError);
    // SetPosition throws on a negative position, while Seek reports the same refusal by returning
    // -1.
    EXPECT_THROW(s.SetPosition(-1), EStreamError);
}

TEST(Streams, MemoryStreamWalk) {
    TMemoryStream s;
    WalkStream(s);
    EXPECT_EQ(s.View(), "hel");
    // Sizes above MaxMemoryStreamSize or below 0 throw and leave the stream as it was.
    EXPECT_THROW(s.SetSize(MaxMemoryStreamSize + 1), EStreamError);
    EXPECT_THROW(s.SetSize(-1), EStreamError);
    // A position exactly at the limit is allowed, but writing even one byte there would pass the
    // limit. The write throws and the size stays 3.
    s.SetPosition(MaxMemoryStreamSize);
    EXPECT_THROW(s.Write("x", 1), EStreamError);
    EXPECT_EQ(s.Size(), 3);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(Streams, FileStreamWalkAndRoundTrip) {
    TempFolder folder;
    {
        TFileStream f(folder.File("walk.bin"), fmCreate);
        WalkStream(f);
    }
    TMemoryStream m;
    m.LoadFromFile(folder.File("walk.bin"));
    EXPECT_EQ(m.View(), "hel");

    m.SetPosition(3);
    // Writes from position 3 over the end of "hel", giving "help me" with size 7.
    m.WriteBuffer("p me", 4);
    m.SaveToFile(folder.File("copy.bin"));
    TFileStream reader(folder.File("copy.bin"), fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(reader.Size(), 7);
    TMemoryStream copy;
    // A count of 0 copies the whole source from its start and returns the number of bytes copied.
    EXPECT_EQ(copy.CopyFrom(reader, 0), 7);
    EXPECT_EQ(copy.View(), "help me");
    // A read-only stream writes nothing and cannot change its size.
    EXPECT_EQ(reader.Write("x", 1), 0);
    EXPECT_THROW(reader.WriteBuffer("x", 1), EWriteError);
    EXPECT_THROW(reader.SetSize(0), EStreamError);
}

TEST(Streams, OpenFailuresNameTheFile) {
    TempFolder folder;
    const std::string missing = folder.File("missing.bin");
    try {
        TFileStream f(missing, fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        // The open error's text must contain the full path that failed.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    // A directory and a name with an embedded zero byte fail as open errors. A file in a missing
    // directory fails as a create error.
    EXPECT_THROW(TFileStream(folder.Dir(), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(folder.File("no/such/dir.bin"), fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(std::string("a\0b", 3), fmCreate), EFOpenError);
}

// fmCreate combined with a share flag is still a create: it makes a missing file and cuts an
// existing one to size 0.
TEST(Streams, CreateWithShareFlagsCreatesAndTruncates) {
    TempFolder folder;
    const std::string name = folder.File("shared.bin");
    // From the second pass on the file already holds 3 bytes, so the size of 0 right after opening
    // shows the create truncated it under that share flag.
    for (std::uint16_t share : {fmShareExclusive, fmShareDenyWrite, fmShareDenyNone}) {
        {
            TFileStream f(name, fmCreate | share);
            EXPECT_EQ(f.Size(), 0) << share;
            f.WriteBuffer("abc", 3);
        }
        TFileStream reader(name, fmOpenRead);
        EXPECT_EQ(reader.Size(), 3) << share;
    }
}

// Failure texts are the system's English descriptions whatever the process locale says.
TEST(Streams, FailureTextsDoNotFollowTheProcessLocale) {
    TempFolder folder;
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The first locale setlocale accepts is kept. If none is accepted the locale stays as it was.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "pt_BR.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) break;
    }
    std::string message;
    try {
        TFileStream f(folder.File("missing.bin"), fmOpenRead);
    } catch (const EFOpenError& e) {
        message = e.what();
    }
    // The locale is put back before the check so that the rest of the process runs under the saved
    // one whatever the outcome.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

}  // namespace
}  // namespace platform
