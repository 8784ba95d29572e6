// Multi-volume archives: volume names and limits, archives split into files of a chosen size
// (checked by joining them with "zip -s 0"), archives split by "zip -s" read back, spanning over
// "disks" (folders) driven through the volume requests, and the default dialogs of the requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "ZipTestTools.h"
#include "platform/ui/ScriptedDialogs.h"
#include "zip/Tolvarek.h"
#include "zip/ui/ArchiverDialogs.h"

using namespace zipwriter;
using ziptest::NativeOf;
using ziptest::TempFolder;

namespace {

// Files in a folder, sorted by name, with their sizes.
std::map<std::string, std::int64_t> Listing(const std::string& folder) {
    std::map<std::string, std::int64_t> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.is_regular_file()) {
            out[e.path().filename().string()] = static_cast<std::int64_t>(e.file_size());
        }
    }
    return out;
}

// Sources worth about 200 KB after compression. No file is larger than a volume of 64 KiB:
// "zip -s 0" (Info-ZIP 3.0) cannot join an item that runs over more than two volumes, not even
// one that it split itself.
struct Sources {
    TempFolder data;
    std::map<std::string, std::string> files{
        {"noise1.bin", ziptest::RandomBytes(50000, 1)},
        {"noise2.bin", ziptest::RandomBytes(60000, 2)},
        {"noise3.bin", ziptest::RandomBytes(45000, 4)},
        {"table.txt", ziptest::TableLike(3000, 3)},
    };
    Sources() {
        for (const auto& [name, bytes] : files) ziptest::WriteFile(data / name, bytes);
    }
    void Check(const std::string& joined) const {
        const ziptest::ToolResult unzip = ziptest::UnzipTest(joined);
        EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
        const TempFolder unpacked;
        ASSERT_EQ(ziptest::PyExtract(joined, unpacked.Path()), "");
        for (const auto& [name, bytes] : files) {
            EXPECT_TRUE(ziptest::ReadFile(unpacked / name) == bytes) << name;
        }
    }
};

std::vector<std::string> OurNames(const std::string& archive,
                                  const std::function<void(TTolvarek&)>& setUp = {}) {
    TTolvarek a;
    a.FileName = archive;
    if (setUp) setUp(a);
    a.OpenArchive(kOpenReadOnly);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < a.ItemCount(); ++i) {
        names.push_back(a.DirManager()->Directory.ItemAt(i).StoredName);
    }
    return names;
}

}  // namespace

TEST(MultiVolume, VolumeNamesLimitsAndBookkeeping) {
    struct Case {
        TQXSpanningMode mode;
        bool advanced;
        bool stub;
        std::int32_t index;
        const char* expected;
    };
    const Case cases[] = {
        {TQXSpanningMode::smSplitting, false, false, 0, "/a/b.z01"},
        {TQXSpanningMode::smSplitting, false, false, 11, "/a/b.z12"},
        {TQXSpanningMode::smSplitting, false, false, -1, "/a/b.zip"},
        {TQXSpanningMode::smSplitting, true, false, 0, "/a/b_001.zip"},
        {TQXSpanningMode::smSplitting, true, false, 1000, "/a/b_1001.zip"},
        {TQXSpanningMode::smSplitting, false, true, 0, "/a/b.exe"},
        {TQXSpanningMode::smSplitting, false, true, 1, "/a/b.z02"},
        {TQXSpanningMode::smSplitting, false, true, -1, "/a/b.zip"},
        {TQXSpanningMode::smSpanning, false, false, 3, "/a/b.zip"},
        {TQXSpanningMode::smSpanning, true, false, 3, "/a/b_004.zip"},
        {TQXSpanningMode::smSpanning, false, true, 0, "/a/b.exe"},
        {TQXSpanningMode::smNone, true, false, 2, "/a/b.zip"},
    };
    for (const auto& c : cases) {
        TTolvarek a;
        a.SetSpanningMode(c.mode);
        a.SpanningOptions.AdvancedNaming = c.advanced;
        if (c.stub) a.SFXStub = "/a/stub.bin";
        EXPECT_EQ(a.VolumeFileName("/a/b.zip", c.index, false), c.expected)
            << static_cast<int>(c.mode) << " " << c.advanced << " " << c.stub << " " << c.index;
    }

    // A volume that exists only under the other scheme or in another case is found.
    TempFolder tmp;
    TTolvarek a;
    a.SetSpanningMode(TQXSpanningMode::smSplitting);
    ziptest::WriteFile(tmp / "b.Z01", "x");
    ziptest::WriteFile(tmp / "b_002.zip", "x");
    EXPECT_EQ(a.VolumeFileName(tmp / "b.zip", 0, true), tmp / "b.Z01");
    EXPECT_EQ(a.VolumeFileName(tmp / "b.zip", 1, true), tmp / "b_002.zip");
    EXPECT_EQ(a.VolumeFileName(tmp / "b.zip", 2, true), tmp / "b.z03");

    TQXSpanningOptions o;
    for (const auto& [set, stored] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1000, 65536}, {-5, 65536}, {65536, 65536}, {700000, 700000}}) {
        o.SetCustomVolumeSize(set);
        EXPECT_EQ(o.CustomVolumeSize(), stored) << set;
    }
    TQXVolumeNumberInfo first, second;
    first.SetFirst();
    second.SetNumber(1);
    a.SpanningOptions.VolumeSize = TQXVolumeSize::vs1_44MB;
    EXPECT_EQ(a.VolumeSizeLimit(first), 1457664);
    a.SpanningOptions.FirstVolumeSize = 100000;
    EXPECT_EQ(a.VolumeSizeLimit(first), 100000);
    EXPECT_EQ(a.VolumeSizeLimit(second), 1457664);
    a.SpanningOptions.VolumeSize = TQXVolumeSize::vs4700MB;
    EXPECT_EQ(a.VolumeSizeLimit(second), 4928307200);
    a.SpanningOptions.VolumeSize = TQXVolumeSize::vsAutoDetect;
    EXPECT_EQ(a.VolumeSizeLimit(second), -1);

    // The last volume is the last by kind until its number is known, then by number.
    TQXVolumeNumberInfo last, numbered;
    last.SetLast();
    EXPECT_TRUE(last.IsLast());
    EXPECT_TRUE(last.SameVolume(last));
    EXPECT_FALSE(last.SameVolume(first));
    numbered.SetNumber(4);
    numbered.LastNumber = 4;
    EXPECT_TRUE(numbered.IsLast());
    EXPECT_TRUE(last.SameVolume(numbered));
    EXPECT_TRUE(second.SameVolume(second));
    EXPECT_FALSE(second.SameVolume(numbered));
}

TEST(MultiVolume, SplitArchivesJoinedByZipPassUnzipAndReadBack) {
    struct Case {
        const char* what;
        bool advanced;
        std::int64_t firstVolume;
        std::function<std::string(int)> volumeName;  // of volume 1, 2, ...
    };
    const Case cases[] = {
        {"plain names", false, 0, [](int n) { return "s.z0" + std::to_string(n); }},
        {"advanced names, larger first volume", true, 100000,
         [](int n) { return "s_00" + std::to_string(n) + ".zip"; }},
    };
    for (const auto& c : cases) {
        Sources src;
        TempFolder out;
        TTolvarek a;
        a.SetName("Archiver");
        a.FileName = out / "s.zip";
        a.BaseDir = src.data.Path();
        ziptest::SetVolumes(a, TQXSpanningMode::smSplitting);
        a.SpanningOptions.AdvancedNaming = c.advanced;
        a.SpanningOptions.FirstVolumeSize = c.firstVolume;
        a.OpenArchive(kCreateMode);
        a.AddFiles("*.*");
        // One batch per multi-volume archive, and changes only inside a batch.
        EXPECT_EQ(NativeOf([&] { a.AddFiles("*.*"); }), 52) << c.what;
        EXPECT_EQ(NativeOf([&] { a.BeginUpdate(); }), 62) << c.what;
        a.CloseArchiveFile();

        const auto volumes = Listing(out.Path());
        std::vector<std::string> names;
        for (const auto& [name, size] : volumes) {
            names.push_back(name);
            const std::int64_t limit = (name == "s.z01" || name == "s_001.zip") && c.firstVolume > 0
                                           ? c.firstVolume
                                           : 65536;
            EXPECT_LE(size, limit) << c.what << " " << name;
        }
        ASSERT_GE(volumes.size(), 3u) << c.what;
        std::vector<std::string> expected{"s.zip"};
        for (int n = 1; n < static_cast<int>(volumes.size()); ++n) {
            expected.push_back(c.volumeName(n));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.what;
        // Read back by this reader from the last volume.
        EXPECT_EQ(OurNames(a.FileName),
                  (std::vector<std::string>{"noise1.bin", "noise2.bin", "noise3.bin", "table.txt"}))
            << c.what;
        if (!c.advanced) {
            const ziptest::ToolResult join = ziptest::RunCommand(
                "cd " + ziptest::Quote(out.Path()) + " && zip -q -s 0 s.zip --out joined.zip");
            ASSERT_EQ(join.exitCode, 0) << join.output;
            src.Check(out / "joined.zip");
        }
    }
}

TEST(MultiVolume, ArchivesSplitByZipAreListedButNotUpdated) {
    // Enough small files that the central directory itself runs over two volumes.
    Sources src;
    ziptest::MakeFolder(src.data / "many");
    for (int i = 0; i < 1500; ++i) {
        ziptest::WriteFile(src.data / ("many/file" + std::to_string(i) + ".txt"),
                           std::to_string(i));
    }
    TempFolder out;
    const ziptest::ToolResult made = ziptest::RunCommand(
        "cd " + ziptest::Quote(src.data.Path()) + " && zip -q -r -s 64k " +
        ziptest::Quote(out / "z.zip") + " . && zip -q -s 0 " + ziptest::Quote(out / "z.zip") +
        " --out " + ziptest::Quote(out / "joined.zip"));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_TRUE(FileExists(out / "z.z03"));

    std::vector<std::string> expected;
    for (const auto& e : ziptest::PyReadArchive(out / "joined.zip").entries) {
        expected.push_back(e.name);
    }
    ASSERT_GT(expected.size(), 1500u);
    std::vector<std::string> requests;
    const std::vector<std::string> names = OurNames(out / "z.zip", [&](TTolvarek& a) {
        a.OnRequestMiddleVolume = [&](TQXBaseArchiver&, int volume, std::string& name,
                                      bool& cancel) {
            requests.push_back(std::to_string(volume) + " " + ExtractFileName(name));
            cancel = false;
        };
    });
    EXPECT_EQ(names, expected);
    // The directory starts in a middle volume and ends in the last one.
    EXPECT_FALSE(requests.empty());

    TTolvarek a;
    a.FileName = out / "z.zip";
    a.BaseDir = src.data.Path();
    a.OpenArchive(kOpenReadWriteExclusive);
    EXPECT_EQ(a.SpanningMode(), TQXSpanningMode::smSplitting);
    // Changes go inside a batch, and a batch is refused: the archive opens for listing only.
    EXPECT_EQ(NativeOf([&] { a.AddFiles("table.txt"); }), 52);
    EXPECT_EQ(NativeOf([&] { a.BeginUpdate(); }), 32);
    a.CloseArchiveFile();
    EXPECT_TRUE(ziptest::UnzipTest(out / "joined.zip").exitCode == 0);

    // An end record whose count does not fit it, without Zip64 records: a single file would be
    // rebuilt from its local headers, a multi-volume archive cannot be (native error 44).
    std::string last = ziptest::ReadFile(out / "z.zip");
    ASSERT_GE(last.size(), 22u);
    for (std::size_t at : {last.size() - 22 + 8, last.size() - 22 + 10}) {
        last[at] = '\xFF';
        last[at + 1] = '\xFF';
    }
    ziptest::WriteFile(out / "z.zip", last);
    TTolvarek d;
    d.FileName = out / "z.zip";
    EXPECT_EQ(NativeOf([&] { d.OpenArchive(kOpenReadOnly); }), 44);
    EXPECT_TRUE(ziptest::ReadFile(out / "z.zip") == last);
}

TEST(MultiVolume, SpanningAsksForEachDiskThroughTheEvents) {
    // A "disk" is a folder: the blank-volume request names the folder of each volume.
    Sources src;
    TempFolder disks;
    std::vector<std::string> events;
    TTolvarek a;
    a.SetName("Archiver");
    a.FileName = disks / "span.zip";
    a.BaseDir = src.data.Path();
    ziptest::SetVolumes(a, TQXSpanningMode::smSpanning);
    a.OnRequestBlankVolume = [&](TQXBaseArchiver&, int volume, std::string& name, bool& cancel) {
        events.push_back("blank " + std::to_string(volume) + " " + ExtractFileName(name));
        const std::string disk = disks / ("disk" + std::to_string(volume));
        ziptest::MakeFolder(disk);
        name = disk + "/" + ExtractFileName(name);
        cancel = false;
    };
    a.OnDiskFull = [&](TQXBaseArchiver&, int volume, const std::string&, bool& cancel) {
        events.push_back("full " + std::to_string(volume));
        cancel = true;
    };
    a.OpenArchive(kCreateMode);
    a.AddFiles("*.*");
    a.CloseArchiveFile();
    const int disksUsed = static_cast<int>(events.size());
    ASSERT_GE(disksUsed, 3);
    for (int d = 1; d <= disksUsed; ++d) {
        EXPECT_EQ(events[static_cast<std::size_t>(d - 1)],
                  "blank " + std::to_string(d) + " span.zip");
        // Every disk holds one volume under the archive's name, within the limit.
        const auto listing = Listing(disks / ("disk" + std::to_string(d)));
        ASSERT_EQ(listing.size(), 1u) << d;
        EXPECT_EQ(listing.begin()->first, "span.zip") << d;
        EXPECT_LE(listing.begin()->second, 65536) << d;
    }
    EXPECT_FALSE(FileExists(a.FileName));

    // Joined in disk order the volumes are one archive (the split format's volume names).
    TempFolder joined;
    for (int d = 1; d <= disksUsed; ++d) {
        const std::string to = d < disksUsed ? "span.z0" + std::to_string(d) : "span.zip";
        std::filesystem::copy_file(disks / ("disk" + std::to_string(d) + "/span.zip"), joined / to);
    }
    const ziptest::ToolResult join = ziptest::RunCommand("cd " + ziptest::Quote(joined.Path()) +
                                                         " && zip -q -s 0 span.zip --out all.zip");
    ASSERT_EQ(join.exitCode, 0) << join.output;
    src.Check(joined / "all.zip");

    // Read back from the last disk: the directory is there, so no disk is asked for.
    EXPECT_EQ(OurNames(disks / ("disk" + std::to_string(disksUsed) + "/span.zip")),
              (std::vector<std::string>{"noise1.bin", "noise2.bin", "noise3.bin", "table.txt"}));

    // A disk that cannot hold the volume size: the disk-full event, cancelled: native 45 and
    // nothing left behind.
    events.clear();
    TTolvarek b;
    b.FileName = disks / "big.zip";
    b.BaseDir = src.data.Path();
    ziptest::SetVolumes(b, TQXSpanningMode::smSpanning, std::int64_t{1} << 60);
    b.OnRequestBlankVolume = a.OnRequestBlankVolume;
    b.OnDiskFull = a.OnDiskFull;
    b.OpenArchive(kCreateMode);
    EXPECT_EQ(NativeOf([&] { b.AddFiles("*.*"); }), 45);
    EXPECT_EQ(events, (std::vector<std::string>{"blank 1 big.zip", "full 1"}));
    EXPECT_FALSE(b.IsOpen());
    EXPECT_FALSE(FileExists(disks / "big.zip"));
    EXPECT_FALSE(FileExists(disks / "disk1/big.zip"));
}

TEST(MultiVolume, DefaultDialogsAskForDisksThroughTheDialogService) {
    ziptest::ArchiverDialogsScope dialogs;
    Sources src;
    TempFolder out;

    // Spanning without handlers: the first disk is asked for; Cancel gives native 45.
    TTolvarek a;
    a.SetName("Archiver");
    a.FileName = out / "d.zip";
    a.BaseDir = src.data.Path();
    a.SetSpanningMode(TQXSpanningMode::smSpanning);
    a.OpenArchive(kCreateMode);
    dialogs->MessageAnswers = {platform::ui::MsgButton::Cancel};
    EXPECT_EQ(NativeOf([&] { a.AddFiles("table.txt"); }), 45);
    EXPECT_EQ(dialogs->Log(), (std::vector<std::string>{"message|Confirm|Please insert a blank "
                                                        "disk #1"}));
    ASSERT_EQ(dialogs->Events.size(), 1u);
    EXPECT_EQ(dialogs->Events[0].Buttons.size(), 2u);
    EXPECT_FALSE(FileExists(a.FileName));

    // OK for every disk: one volume, under the archive's own name.
    dialogs->Events.clear();
    TTolvarek b;
    b.FileName = out / "d.zip";
    b.BaseDir = src.data.Path();
    b.SetSpanningMode(TQXSpanningMode::smSpanning);
    b.OpenArchive(kCreateMode);
    dialogs->MessageAnswers = {platform::ui::MsgButton::Ok};
    b.AddFiles("table.txt");
    b.CloseArchiveFile();
    EXPECT_EQ(dialogs->Messages(), (std::vector<std::string>{"Please insert a blank disk #1"}));
    EXPECT_EQ(ziptest::UnzipTest(out / "d.zip").exitCode, 0);

    // A full disk without a handler and without spanning is native error 65; with spanning the
    // question names the limit and the free space.
    TTolvarek c;
    c.SetName("Archiver");
    c.FileName = out / "e.zip";
    c.BaseDir = src.data.Path();
    ziptest::SetVolumes(c, TQXSpanningMode::smSpanning, std::int64_t{1} << 60);
    c.OpenArchive(kCreateMode);
    dialogs->Events.clear();
    dialogs->MessageAnswers = {platform::ui::MsgButton::Ok, platform::ui::MsgButton::Cancel};
    EXPECT_EQ(NativeOf([&] { c.AddFiles("table.txt"); }), 45);
    const std::vector<std::string> shown = dialogs->Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Please insert a blank disk #1");
    const std::string full =
        "Disk is full. Required free space: " + std::to_string(std::int64_t{1} << 60) +
        " bytes, but available only: ";
    EXPECT_EQ(shown[1].substr(0, full.size()), full);
    EXPECT_NE(shown[1].find(" bytes. Clean the disk or find another blank disk"),
              std::string::npos);
}

TEST(MultiVolume, SelfExtractorStubGoesIntoTheFirstVolume) {
    Sources src;
    TempFolder out;
    const std::string stub = "#!/bin/sh\n" + std::string(90, '#');
    ziptest::WriteFile(out / "stub.bin", stub);
    {
        TTolvarek a;
        a.FileName = out / "x.exe";
        a.BaseDir = src.data.Path();
        a.SFXStub = out / "stub.bin";
        ziptest::SetVolumes(a, TQXSpanningMode::smSplitting);
        a.OpenArchive(kCreateMode);
        a.AddFiles("*.*");
        a.CloseArchiveFile();
    }
    // The first volume is the self-extractor, the last one has the archive extension.
    EXPECT_EQ(ziptest::ReadFile(out / "x.exe").substr(0, stub.size()), stub);
    EXPECT_TRUE(FileExists(out / "x.z02"));
    EXPECT_TRUE(FileExists(out / "x.zip"));
    EXPECT_FALSE(FileExists(out / "x.z01"));
    // Opened by the self-extractor's name, the archive is found from its last volume.
    EXPECT_EQ(OurNames(out / "x.exe"),
              (std::vector<std::string>{"noise1.bin", "noise2.bin", "noise3.bin", "table.txt"}));

    // A stub larger than the first volume cannot be placed: native error 47, nothing left.
    ziptest::WriteFile(out / "big-stub.bin", ziptest::RandomBytes(70000, 9));
    TTolvarek b;
    b.FileName = out / "y.zip";
    b.BaseDir = src.data.Path();
    b.SFXStub = out / "big-stub.bin";
    ziptest::SetVolumes(b, TQXSpanningMode::smSplitting);
    b.OpenArchive(kCreateMode);
    EXPECT_EQ(NativeOf([&] { b.AddFiles("*.*"); }), 47);
    EXPECT_FALSE(b.IsOpen());
    for (const auto& [name, size] : Listing(out.Path())) {
        EXPECT_EQ(name.rfind("y", 0), std::string::npos) << name << " was left behind";
    }
}
