// The program on a real X display, as a user sees it: started under Xvfb (no window manager) on
// a machine without a default printer, it shows its message box over the splash; a screenshot of
// the whole screen, cut to the box, must show the box painted (not one flat colour); answering
// the box with the keyboard lets the main window appear.
//
// The X server and tools come from build.sh's package list (Xvfb, xwd, xwininfo, xdotool). The
// test skips only when Xvfb itself is not installed; a missing tool beside it is a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/XDisplay.h"

using testsupport::TempFolder;

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::CommandOutput;
using testsupport::OnPath;
using testsupport::SpawnedProcess;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The visible top-level windows titled "Velantrisk 2022" and where they lie.
std::vector<std::pair<std::string, Rect>> ProgramWindows(const std::string& display) {
    std::vector<std::pair<std::string, Rect>> out;
    std::stringstream ids(CommandOutput("DISPLAY=" + display +
                                        " xdotool search --onlyvisible --name '^Velantrisk 2022$' "
                                        "2>/dev/null"));
    std::string id;
    while (ids >> id) {
        const std::string info = CommandOutput("DISPLAY=" + display + " xwininfo -id " + id);
        auto field = [&](const std::string& name) {
            const size_t at = info.find(name);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
        };
        Rect r{field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
               field("Height:")};
        if (r.width > 0 && r.height > 0) out.emplace_back(id, r);
    }
    return out;
}

// The number of distinct pixel values inside the rectangle of a screenshot of the whole screen
// (the root window, as the user sees it), in the XWD format that xwd writes.
size_t ColoursOnScreen(const std::string& display, const Rect& r) {
    const std::string image = CommandOutput("DISPLAY=" + display + " xwd -root -silent");
    if (image.size() < 100) return 0;
    auto field = [&](int i) {
        const auto* p = reinterpret_cast<const unsigned char*>(image.data()) + 4 * i;
        return static_cast<size_t>(p[0]) << 24 | static_cast<size_t>(p[1]) << 16 |
               static_cast<size_t>(p[2]) << 8 | p[3];
    };
    const size_t headerSize = field(0), width = field(4), height = field(5);
    const size_t bytesPerPixel = field(11) / 8, bytesPerLine = field(12), colours = field(19);
    const size_t start = headerSize + colours * 12;
    if (bytesPerPixel == 0 || image.size() < start + bytesPerLine * height) return 0;
    std::set<std::string> seen;
    for (int y = std::max(r.y, 0); y < r.y + r.height && static_cast<size_t>(y) < height; ++y) {
        for (int x = std::max(r.x, 0); x < r.x + r.width && static_cast<size_t>(x) < width; ++x) {
            seen.insert(image.substr(start + static_cast<size_t>(y) * bytesPerLine +
                                         static_cast<size_t>(x) * bytesPerPixel,
                                     bytesPerPixel));
        }
    }
    return seen.size();
}

}  // namespace

TEST(Screen, MessageOverTheSplashPaintsAndTheMainWindowFollows) {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    for (const char* tool : {"xwd", "xwininfo", "xdotool"})
        ASSERT_TRUE(OnPath(tool)) << tool << " is missing (build.sh installs it with Xvfb)";

    SpawnedProcess server;
    const std::optional<std::string> display = testsupport::StartXvfb(server);
    ASSERT_TRUE(display.has_value()) << "Xvfb did not start";

    TempFolder temp;
    for (const char* sub : {"programa", "run", "home", "data", "tmp"})
        std::filesystem::create_directories(temp.File(sub));
    ::chmod(temp.File("run").c_str(), 0700);
    std::filesystem::copy_file(VELANTRISK_EXE, temp.File("programa/velantrisk"));
    // No printing system answers: the machine has no default printer.
    const std::vector<std::string> env = testsupport::EnvironmentWith(
        {"DISPLAY=" + *display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + temp.File("run"),
         "HOME=" + temp.File("home"), "XDG_DATA_HOME=" + temp.File("data"),
         "TMPDIR=" + temp.File("tmp"), "ASAN_OPTIONS=detect_leaks=0",
         "CUPS_SERVER=" + temp.File("no-cups")});
    SpawnedProcess program;
    ASSERT_TRUE(testsupport::Spawn(program, {temp.File("programa/velantrisk")}, env));

    // The box: the program's only window with its title while the main window is not up yet.
    std::vector<std::pair<std::string, Rect>> windows;
    auto end = Clock::now() + std::chrono::seconds(90);
    while (windows.empty() && program.Running() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        windows = ProgramWindows(*display);
    }
    ASSERT_EQ(windows.size(), 1u) << "the message box did not appear";
    const auto [box, rect] = windows.front();
    EXPECT_LT(rect.width, 1024) << "the box, not the main window";

    size_t colours = 0;
    end = Clock::now() + std::chrono::seconds(10);
    while (colours <= 1 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        colours = ColoursOnScreen(*display, rect);
    }
    EXPECT_GT(colours, 1u) << "the box is an unpainted rectangle on the screen";

    // Return answers the box's OK button; the main window then appears.
    CommandOutput("DISPLAY=" + *display + " xdotool key --window " + box + " Return 2>/dev/null");
    bool mainWindow = false;
    end = Clock::now() + std::chrono::seconds(60);
    while (!mainWindow && program.Running() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto& [id, r] : ProgramWindows(*display))
            if (id != box && r.width >= 1024) mainWindow = true;
    }
    // The event loop goes on with the main window: the program has not quit meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(program.Running()) << "the program ended after the box";
    EXPECT_TRUE(mainWindow) << "the main window did not appear";
}
