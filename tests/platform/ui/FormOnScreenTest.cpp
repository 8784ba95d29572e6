// The data-aware controls as a user sees them: a form with every control bound to a dataset of
// 10,000 records runs on an X display of its own (Xvfb, no window manager). On the screenshots
// (first and last record) each control is painted, and every grid column is as wide as its
// visible cells need; each window and dialog of the dialog service carries exactly the title the
// program gave it, nothing appended. The pictures are kept in the folder named by the
// environment variable VELANTRISK_SCREENSHOTS when it is set, for a person to look at.
//
// The test skips only when Xvfb is not installed; xprop beside it is required.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/XDisplay.h"

namespace {

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, '|')) parts.push_back(part);
    return parts;
}

}  // namespace

TEST(FormOnScreen, EveryControlPaintsValuesWholeAndWindowsKeepTheirTitles) {
    if (!testsupport::OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(testsupport::OnPath("xprop")) << "xprop is missing (build.sh installs it)";
    testsupport::SpawnedProcess server;
    const std::optional<std::string> display = testsupport::StartXvfb(server);
    ASSERT_TRUE(display.has_value()) << "Xvfb did not start";

    testsupport::TempFolder temp;
    for (const char* sub : {"run", "home", "shots"})
        std::filesystem::create_directories(temp.File(sub));
    ::chmod(temp.File("run").c_str(), 0700);
    const std::vector<std::string> env = testsupport::EnvironmentWith(
        {"DISPLAY=" + *display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + temp.File("run"),
         "HOME=" + temp.File("home"), "ASAN_OPTIONS=detect_leaks=0", "LC_ALL=C.UTF-8"});
    testsupport::SpawnedProcess form;
    ASSERT_TRUE(testsupport::Spawn(form, {UI_FORM_ON_SCREEN, temp.File("shots")}, env,
                                   temp.File("report.txt")));
    const std::optional<int> exit = form.WaitExit(240);
    const std::string report = temp.Read("report.txt");
    ASSERT_EQ(exit, std::optional<int>(0)) << report;

    std::map<std::string, std::string> titles;
    std::vector<std::string> shots;
    int painted = 0;
    int columns = 0;
    bool done = false;
    std::stringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> part = Split(line);
        if (part.empty()) continue;
        SCOPED_TRACE(line);
        if (part[0] == "error") ADD_FAILURE() << part.at(1);
        if (part[0] == "title") titles[part.at(1)] = part.size() > 2 ? part[2] : "";
        if (part[0] == "shot") shots.push_back(part.at(1));
        if (part[0] == "painted") {
            ++painted;
            EXPECT_GT(std::stoi(part.at(2)), 2) << part[1] << " is a flat rectangle";
        }
        if (part[0] == "column") {
            ++columns;
            EXPECT_LE(std::stoi(part.at(2)), std::stoi(part.at(3)))
                << "column " << part[1] << " cuts its values";
        }
        if (part[0] == "done") done = true;
    }
    EXPECT_TRUE(done) << report;
    EXPECT_EQ(painted, 2 * 10) << "ten controls on each of the two screenshots";
    EXPECT_EQ(columns, 2 * 8) << "eight columns on each screenshot";
    const std::map<std::string, std::string> expected = {
        {"form", "Cadastro de Inscrições"},
        {"message", "Confirmação"},
        {"input", "Nova Agência"},
        {"open", "Selecione o Arquivo da Peça"},
        {"save", "Salvar Cópia de Segurança"},
        {"folder", "Pasta dos Dados"},
        {"calendar", "Selecione uma Data"},
    };
    EXPECT_EQ(titles, expected) << "exactly the program's titles, nothing appended";

    ASSERT_EQ(shots.size(), 2u);
    if (const char* keep = std::getenv("VELANTRISK_SCREENSHOTS"); keep != nullptr && *keep) {
        for (const std::string& shot : shots) {
            std::filesystem::copy_file(
                shot, std::filesystem::path(keep) / std::filesystem::path(shot).filename(),
                std::filesystem::copy_options::overwrite_existing);
        }
    }
}
