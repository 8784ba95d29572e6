// The archiver's events and their default dialogs: the failure and overwrite questions as
// message boxes of the dialog service, the copy progress while an archive is spread over its
// volumes, and the volume requests while a spanned archive is read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ZipTestTools.h"
#include "platform/ui/ScriptedDialogs.h"
#include "zip/Tolvarek.h"
#include "zip/ui/ArchiverDialogs.h"

using namespace zipwriter;
using platform::ui::MsgButton;
using ziptest::NativeOf;
using ziptest::TempFolder;

namespace {

// Reduces a recorded message box to the kinds of its buttons, in the order they were offered, so
// the tests compare only which buttons appeared.
std::vector<MsgButton> Buttons(const platform::ui::TRecordedEvent& event) {
    std::vector<MsgButton> out;
    for (const auto& b : event.Buttons) out.push_back(b.Button);
    return out;
}

}  // namespace

// The first part makes one file fail mid-batch and answers Ignore. The second part answers an
// overwrite prompt with Yes to all and checks that the archiver now keeps replacing items without
// asking.
TEST(Events, FailureAndOverwriteQuestionsAreConfirmationBoxes) {
    ziptest::ArchiverDialogsScope d;
    TempFolder data, out;
    TTolvarek a;
    a.SetName("Archiver");
    a.FileName = out / "q.zip";
    a.BaseDir = data.Path();
    ziptest::WriteFile(data / "gone.dat", "g");
    ziptest::WriteFile(data / "kept.dat", "k");
    // The handler approves every file, but it deletes gone.dat at that moment. The archiver's
    // later open of that file then fails and goes through the failure dialog, while kept.dat is
    // stored normally.
    a.OnConfirmProcessFile = [&](TQXBaseArchiver&, const std::string& name, TQXProcessOperation,
                                 bool& confirm) {
        confirm = true;
        if (name.find("gone.dat") != std::string::npos) unlink(name.c_str());
    };
    a.OpenArchive(kCreateMode);
    // Exactly one scripted answer, for the one failure box. Ignoring the failure still ends the
    // batch with EQXBatchIncomplete instead of a normal return.
    d->MessageAnswers = {MsgButton::Ignore};
    EXPECT_THROW(a.AddFiles("*.dat"), EQXBatchIncomplete);
    ASSERT_EQ(d->Events.size(), 1u);
    const auto& failure = d->Events[0];
    EXPECT_EQ(failure.Caption, "Confirm");
    EXPECT_EQ(failure.Icon, platform::ui::MsgIcon::Question);
    // For native error 33 the archiver appends the disk-full hint to the message. The case with
    // error 61 in DefaultDecisionsWithoutHandlers shows a message without that hint.
    EXPECT_EQ(failure.Text, "Archiver: Cannot open file \"" + data / "gone.dat" +
                                "\" - Native error: 00033. File processing error, possibly disk "
                                "is full");
    EXPECT_EQ(Buttons(failure),
              (std::vector<MsgButton>{MsgButton::Abort, MsgButton::Retry, MsgButton::Ignore}));
    // Only kept.dat was stored; the ignored file left no item behind.
    EXPECT_EQ(a.ItemCount(), 1);

    // The overwrite question: Yes to all replaces this item and every later one unasked.
    a.OnConfirmProcessFile = nullptr;
    // omPrompt makes re-adding an existing item ask first. The changed content lets the extraction
    // at the end prove the item was really replaced.
    a.Options.OverwriteMode = TQXOverwriteMode::omPrompt;
    ziptest::WriteFile(data / "kept.dat", "replaced");
    d->Events.clear();
    // Yes to all is written back into Options as omAlways, which the check after the question
    // confirms.
    d->MessageAnswers = {MsgButton::YesToAll};
    a.AddFiles("kept.dat");
    ASSERT_EQ(d->Events.size(), 1u);
    EXPECT_EQ(d->Events[0].Text, "Overwrite file \"kept.dat\" with \"" + data / "kept.dat" + "\"");
    EXPECT_EQ(Buttons(d->Events[0]),
              (std::vector<MsgButton>{MsgButton::Yes, MsgButton::No, MsgButton::NoToAll,
                                      MsgButton::YesToAll}));
    EXPECT_EQ(a.Options.OverwriteMode, TQXOverwriteMode::omAlways);
    a.CloseArchiveFile();
    const TempFolder unpacked;
    // The extraction helper must report nothing, and the extracted kept.dat must hold the new
    // content.
    ASSERT_EQ(ziptest::PyExtract(a.FileName, unpacked.Path()), "");
    EXPECT_EQ(ziptest::ReadFile(unpacked / "kept.dat"), "replaced");
}

TEST(Events, SpreadingAndReadingASpannedArchive) {
    // Enough items that the central directory runs over more than one disk.
    TempFolder data, disks;
    // 1200 small files give the second archive a central directory that spreads over several
    // disks.
    for (int i = 0; i < 1200; ++i) {
        ziptest::WriteFile(data / ("f" + std::to_string(i) + ".txt"), ziptest::TableLike(4, i));
    }
    // Random bytes barely compress, so this one item is larger than a volume and its copy runs
    // onto a second disk, as the expected events show.
    ziptest::WriteFile(data / "big.bin", ziptest::RandomBytes(90000, 7));
    // Maps a volume number to the folder that stands in for that disk, for example 3 to
    // disks/disk3.
    auto diskOf = [&](int volume) { return disks / ("disk" + std::to_string(volume)); };
    std::vector<std::string> events;
    {
        TTolvarek a;
        a.FileName = disks / "s.zip";
        a.BaseDir = data.Path();
        ziptest::SetVolumes(a, TQXSpanningMode::smSpanning);
        // Creates the disk folder on request and moves the volume into it, keeping the file name
        // the archiver proposed.
        a.OnRequestBlankVolume = [&](TQXBaseArchiver&, int volume, std::string& name, bool&) {
            ziptest::MakeFolder(diskOf(volume));
            name = diskOf(volume) + "/" + ExtractFileName(name);
            events.push_back("blank " + std::to_string(volume));
        };
        a.OnCopyTempFileProgress = [&](TQXBaseArchiver&, double progress, TQXProgressPhase phase,
                                       bool&) {
            // Only the start and end phases are logged, with progress truncated to an int, which
            // is why the expected entries read 0 and 100.
            if (phase != TQXProgressPhase::ppProcess) {
                events.push_back(
                    (phase == TQXProgressPhase::ppStart ? "copy start " : "copy end ") +
                    std::to_string(static_cast<int>(progress)));
            }
        };
        a.OpenArchive(kCreateMode);
        a.AddFiles("big.bin");
        a.CloseArchiveFile();
    }
    // One item: its copy starts on disk 1 and the second disk is asked for while it is copied.
    EXPECT_EQ(events,
              (std::vector<std::string>{"blank 1", "copy start 0", "blank 2", "copy end 100"}));

    events.clear();
    int lastDisk = 0;
    {
        TTolvarek a;
        a.FileName = disks / "many.zip";
        a.BaseDir = data.Path();
        ziptest::SetVolumes(a, TQXSpanningMode::smSpanning);
        a.OnRequestBlankVolume = [&](TQXBaseArchiver&, int volume, std::string& name, bool&) {
            ziptest::MakeFolder(diskOf(volume));
            name = diskOf(volume) + "/" + ExtractFileName(name);
            // Volumes are requested in increasing order, so this ends up holding the number of
            // disks used.
            lastDisk = volume;
        };
        a.OpenArchive(kCreateMode);
        a.AddFiles("f*.txt");
        a.CloseArchiveFile();
    }
    // With at least three disks, a directory that starts before the last disk is possible, which
    // the assertion on StartDisk needs.
    ASSERT_GE(lastDisk, 3);
    const std::string last = diskOf(lastDisk) + "/many.zip";

    // Reading from the last disk asks for the disks that hold the start of the directory, with
    // volume numbers counted from 1, then for the last disk again, and finds every item.
    TTolvarek r;
    r.FileName = last;
    // Logs the request kind, the volume number and the name the reader proposed. It then points
    // the reader at that volume's folder, always under many.zip.
    auto answer = [&](const char* kind, int volume, std::string& name) {
        events.push_back(std::string(kind) + " " + std::to_string(volume) + " " +
                         ExtractFileName(name));
        name = diskOf(volume) + "/many.zip";
    };
    r.OnRequestFirstVolume = [&](TQXBaseArchiver&, std::string& name, bool&) {
        // The first-volume request carries no number; it is disk 1.
        answer("first", 1, name);
    };
    r.OnRequestMiddleVolume = [&](TQXBaseArchiver&, int volume, std::string& name, bool&) {
        answer("middle", volume, name);
    };
    r.OnRequestLastVolume = [&](TQXBaseArchiver&, std::string& name, bool&) {
        // The last-volume request carries no number either, so it is answered with the disk count
        // recorded while writing.
        answer("last", lastDisk, name);
    };
    r.OpenArchive(kOpenReadOnly);
    EXPECT_EQ(r.ItemCount(), 1200);
    EXPECT_EQ(r.SpanningMode(), TQXSpanningMode::smSpanning);
    // StartDisk counts from 0, while requests count from 1. For example, with start 1 and lastDisk
    // 4 the expected log is middle 2, middle 3, last 4; with start 0 the first entry is first 1.
    const std::uint32_t start = r.DirManager()->StartDisk;
    // lastDisk - 1 is the zero-based index of the last disk. A directory that starts there would
    // need no request, so the expected log would be meaningless.
    ASSERT_LT(start, static_cast<std::uint32_t>(lastDisk - 1)) << "the directory fits one disk";
    std::vector<std::string> expected;
    for (std::uint32_t v = start; v < static_cast<std::uint32_t>(lastDisk - 1); ++v) {
        expected.push_back((v == 0 ? "first 1" : "middle " + std::to_string(v + 1)) + " many.zip");
    }
    // The last disk was swapped out for them: it is asked for again.
    expected.push_back("last " + std::to_string(lastDisk) + " many.zip");
    EXPECT_EQ(events, expected);
    r.CloseArchiveFile();

    // Without handlers the reader asks with the default dialog; Cancel gives native error 45.
    ziptest::ArchiverDialogsScope d;
    TTolvarek n;
    n.SetName("Archiver");
    n.FileName = last;
    d->MessageAnswers = {MsgButton::Cancel};
    // 45 is the native error of a cancelled volume request, the same code the first case below
    // maps to abort without a box.
    EXPECT_EQ(NativeOf([&] { n.OpenArchive(kOpenReadOnly); }), 45);
    EXPECT_EQ(d->Messages(), (std::vector<std::string>{
                                 start == 0 ? std::string("Please insert the first disk")
                                            : "Please insert disk #" + std::to_string(start + 1)}));
    // The failed open leaves the archiver closed.
    EXPECT_FALSE(n.IsOpen());
}

namespace {

// Reaches the dispatchers directly, as the archiver's own steps do.
class Probe : public TTolvarek {
  public:
    using TQXBaseArchiver::DoOnProcessFileFailure;
    using TQXBaseArchiver::DoOnRequestLastVolume;
    using TQXBaseArchiver::DoOnRequestMiddleVolume;
};

}  // namespace

TEST(Events, DefaultDecisionsWithoutHandlers) {
    ziptest::ArchiverDialogsScope d;
    // Each case gives the native error passed in, the scripted answers, and the action, messages
    // and buttons expected back.
    struct Case {
        const char* what;
        int native;
        std::vector<MsgButton> answers;
        TQXAction action;
        std::vector<std::string> shown;
        std::vector<MsgButton> buttons;
    };
    const std::vector<MsgButton> all{MsgButton::Abort, MsgButton::Retry, MsgButton::Ignore};
    const Case cases[] = {
        {"a cancelled volume request aborts unasked", 45, {}, TQXAction::fxaAbort, {}, {}},
        {"a name too long offers no retry",
         61,
         {MsgButton::Ignore},
         TQXAction::fxaIgnore,
         {"message"},
         {MsgButton::Abort, MsgButton::Ignore}},
        {"Retry",
         33,
         {MsgButton::Retry},
         TQXAction::fxaRetry,
         {"message. File processing error, possibly disk is full"},
         all},
        {"closing the box aborts",
         33,
         {},
         TQXAction::fxaAbort,
         {"message. File processing error, possibly disk is full"},
         all},
    };
    for (const auto& c : cases) {
        Probe p;
        d->Events.clear();
        d->MessageAnswers.assign(c.answers.begin(), c.answers.end());
        // The action starts as fxaIgnore, so every expected abort proves the dispatcher overwrote
        // it.
        TQXAction action = TQXAction::fxaIgnore;
        p.DoOnProcessFileFailure("f", TQXProcessOperation::poAdd, action, "message", 0, c.native);
        EXPECT_EQ(action, c.action) << c.what;
        EXPECT_EQ(d->Messages(), c.shown) << c.what;
        // Buttons are compared only when the case expects a box and one was actually shown.
        if (!c.buttons.empty() && !d->Events.empty()) {
            EXPECT_EQ(Buttons(d->Events[0]), c.buttons) << c.what;
        }
    }

    // Spanning: the last disk is asked for until it holds the file or the user cancels.
    TempFolder tmp;
    Probe p;
    // gone.zip never exists, so the check after each disk request always fails.
    p.FileName = tmp / "gone.zip";
    p.SetSpanningMode(TQXSpanningMode::smSpanning);
    d->Events.clear();
    // The first box asks for the last disk, and each Ok leads to a recheck and the not-found box.
    // Cancel on the third box ends the loop with cancel set.
    d->MessageAnswers = {MsgButton::Ok, MsgButton::Ok, MsgButton::Cancel};
    std::string name;
    bool cancel = false;
    p.DoOnRequestLastVolume(name, cancel);
    EXPECT_TRUE(cancel);
    const std::string missing = "File '" + tmp / "gone.zip" +
                                "' not found on inserted disk. Please insert last disk with "
                                "required file";
    EXPECT_EQ(d->Messages(),
              (std::vector<std::string>{"Please insert the last disk", missing, missing}));

    // Split archives ask nobody: a missing volume is a cancel, and the name is the volume's.
    p.SetSpanningMode(TQXSpanningMode::smSplitting);
    d->Events.clear();
    // Volume index 2 names the .z03 file, which does not exist yet; without a prompt this counts
    // as a cancel.
    p.DoOnRequestMiddleVolume(2, name, cancel);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(name, tmp / "gone.z03");
    // Once the volume file exists, the same request succeeds. Neither split request showed a box.
    ziptest::WriteFile(tmp / "gone.z03", "x");
    p.DoOnRequestMiddleVolume(2, name, cancel);
    EXPECT_FALSE(cancel);
    EXPECT_TRUE(d->Events.empty());
}
