// The program on a real X display, as a user sees it: started under Xvfb (no window manager) on
// a machine without a default printer, it shows its message box over the splash; a screenshot of
// the whole screen, cut to the box, must show the box painted (not one flat colour); answering
// the box with the keyboard lets the main window appear.
//
// Once the main window is up, a screenshot of it (and one with its "&Ferramentas" menu opened
// from the keyboard) is kept as DK2-main.png and DK2-menu.png in $VELANTRISK_SCREENSHOTS when
// that is set, for a person to look at; each must show a painted window.
//
// The X server and tools come from build.sh's package list (Xvfb, xwd, xwininfo, xdotool). The
// test skips only when Xvfb itself is not installed; a missing tool beside it is a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QPainter>

#include "tests/desk/InstalacaoDeTeste.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/ImageColours.h"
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

// An image in the XWD format that xwd writes (pixels of three or four bytes, lines that may hold
// more bytes than their pixels need); a null image when it cannot be read.
QImage FromXwd(const std::string& image) {
    if (image.size() < 100) return {};
    auto field = [&](int i) {
        const auto* p = reinterpret_cast<const unsigned char*>(image.data()) + 4 * i;
        return static_cast<size_t>(p[0]) << 24 | static_cast<size_t>(p[1]) << 16 |
               static_cast<size_t>(p[2]) << 8 | p[3];
    };
    const size_t headerSize = field(0), width = field(4), height = field(5);
    const bool lsbFirst = field(7) == 0;
    const size_t bytesPerPixel = field(11) / 8, bytesPerLine = field(12), colours = field(19);
    const size_t start = headerSize + colours * 12;
    if (bytesPerPixel < 3 || bytesPerPixel > 4 || width == 0 || height == 0 ||
        bytesPerLine < width * bytesPerPixel || image.size() < start + bytesPerLine * height)
        return {};
    QImage out(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(image.data()) + start +
                            y * bytesPerLine + x * bytesPerPixel;
            const size_t n = bytesPerPixel;
            out.setPixel(static_cast<int>(x), static_cast<int>(y),
                         lsbFirst ? qRgb(p[2], p[1], p[0]) : qRgb(p[n - 3], p[n - 2], p[n - 1]));
        }
    }
    return out;
}

// The part of a screenshot of the whole screen (the root window, as the user sees it) inside the
// rectangle.
QImage ScreenPart(const std::string& display, const Rect& r) {
    return FromXwd(CommandOutput("DISPLAY=" + display + " xwd -root -silent"))
        .copy(r.x, r.y, r.width, r.height);
}

// The window's own picture. (The root window's picture leaves a pop-up menu black: the server
// need not give the contents of windows drawn apart from the root.)
QImage WindowShot(const std::string& display, const std::string& id) {
    return FromXwd(CommandOutput("DISPLAY=" + display + " xwd -silent -id " + id));
}

// Where a window lies on the screen.
Rect WindowRect(const std::string& display, const std::string& id) {
    const std::string info = CommandOutput("DISPLAY=" + display + " xwininfo -id " + id);
    auto field = [&](const std::string& name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
            field("Height:")};
}

// The number of distinct pixel values inside the rectangle of the screen.
size_t ColoursOnScreen(const std::string& display, const Rect& r) {
    const QImage part = ScreenPart(display, r);
    return static_cast<size_t>(testsupport::ColoursIn(part, part.rect()));
}

// Keeps the screenshot for a person to look at when $VELANTRISK_SCREENSHOTS names a folder.
void Keep(const QImage& image, const std::string& name) {
    if (const char* folder = std::getenv("VELANTRISK_SCREENSHOTS"); folder != nullptr && *folder)
        image.save(QString::fromStdString(std::string(folder) + "/" + name));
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
    testsupport::InstalaDadosIniciais(temp.File("programa"));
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
    std::string mainId;
    Rect mainRect;
    end = Clock::now() + std::chrono::seconds(60);
    while (!mainWindow && program.Running() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto& [id, r] : ProgramWindows(*display)) {
            if (id != box && r.width >= 1024) {
                mainWindow = true;
                mainId = id;
                mainRect = r;
            }
        }
    }
    // The event loop goes on with the main window: the program has not quit meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(program.Running()) << "the program ended after the box";
    ASSERT_TRUE(mainWindow) << "the main window did not appear";

    const QImage shot = ScreenPart(*display, mainRect);
    Keep(shot, "DK2-main.png");
    EXPECT_GT(ColoursOnScreen(*display, mainRect), 50u) << "the main window is painted";
    // Alt+F opens the tools menu: a pop-up of the program beside its two windows, painted.
    CommandOutput("DISPLAY=" + *display + " xdotool windowfocus --sync " + mainId +
                  " key alt+f 2>/dev/null");
    std::string popup;
    end = Clock::now() + std::chrono::seconds(10);
    while (popup.empty() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::stringstream ids(CommandOutput("DISPLAY=" + *display +
                                            " xdotool search --onlyvisible --class velantrisk "
                                            "2>/dev/null"));
        for (std::string id; ids >> id;)
            if (id != mainId && id != box && WindowRect(*display, id).height > 100) popup = id;
    }
    ASSERT_FALSE(popup.empty()) << "Alt+F opened no menu";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const QImage menu = WindowShot(*display, popup);
    EXPECT_GT(testsupport::ColoursIn(menu, menu.rect()), 20) << "the menu is painted";
    QImage withMenu = ScreenPart(*display, mainRect);
    const Rect at = WindowRect(*display, popup);
    QPainter(&withMenu).drawImage(at.x - mainRect.x, at.y - mainRect.y, menu);
    Keep(withMenu, "DK2-menu.png");
}
