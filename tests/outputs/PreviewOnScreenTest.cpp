// The report preview as a user sees it: the preview program runs on an X display of its own
// (Xvfb, no window manager), and the screenshots of the preview (whole page, page width) and of
// the printer dialog show paper, text, tool bar and status bar painted. The pictures are kept in
// the folder named by VELANTRISK_SCREENSHOTS when it is set, for a person to look at.
//
// The test skips only when Xvfb is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/XDisplay.h"

namespace {

TEST(PreviewOnScreen, PaperTextAndBarsArePainted) {
    if (!testsupport::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::SpawnedProcess server;
    const std::optional<std::string> display = testsupport::StartXvfb(server);
    ASSERT_TRUE(display.has_value()) << "Xvfb did not start";

    testsupport::TempFolder temp;
    for (const char* sub : {"run", "home", "shots", "tmp"})
        std::filesystem::create_directories(temp.File(sub));
    ::chmod(temp.File("run").c_str(), 0700);
    const std::vector<std::string> env = testsupport::EnvironmentWith(
        {"DISPLAY=" + *display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + temp.File("run"),
         "HOME=" + temp.File("home"), "TMPDIR=" + temp.File("tmp"), "ASAN_OPTIONS=detect_leaks=0",
         "LC_ALL=C.UTF-8"});
    testsupport::SpawnedProcess program;
    ASSERT_TRUE(testsupport::Spawn(program, {PREVIEW_ON_SCREEN, temp.File("shots")}, env,
                                   temp.File("report.txt")));
    const std::optional<int> exit = program.WaitExit(120);
    const std::string report = temp.Read("report.txt");
    ASSERT_EQ(exit, std::optional<int>(0)) << report;

    std::vector<std::string> shots;
    std::vector<std::string> titles;
    bool done = false;
    std::stringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("error|", 0) == 0) ADD_FAILURE() << line;
        if (line.rfind("shot|", 0) == 0) shots.push_back(line.substr(5));
        if (line.rfind("title|", 0) == 0) titles.push_back(line.substr(6));
        done = done || line == "done";
    }
    EXPECT_TRUE(done) << report;
    EXPECT_EQ(titles,
              (std::vector<std::string>{
                  "preview|Alfa Propaganda - Relação de Trabalhos Inscritos - 4 págs.",
                  "preview-width|Alfa Propaganda - Relação de Trabalhos Inscritos - 4 págs.",
                  "printer|Selecione a impressora"}));
    ASSERT_EQ(shots.size(), 3u) << report;
    if (const char* keep = std::getenv("VELANTRISK_SCREENSHOTS"); keep != nullptr && *keep) {
        for (const std::string& shot : shots) {
            std::filesystem::copy_file(
                shot,
                std::filesystem::path(keep) /
                    ("O2-screen-" + std::filesystem::path(shot).filename().string()),
                std::filesystem::copy_options::overwrite_existing);
        }
    }
}

}  // namespace
