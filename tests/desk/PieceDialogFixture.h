// What the tests of the piece dialogs share: a data folder with the four piece folders, the
// scripted dialog service, the exception hook recorded, the log lines of the boxes the desk shows,
// a window shown active, a closer for the modal windows the code under test opens, and the
// screenshots of the dialogs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desk/AppState.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace testsupport {

// A plain message of the platform (captioned with the application title).
inline std::string Msg(const std::string& text) {
    return "message|Velantrisk 2022|" + text;
}
// The warning box "Alerta".
inline std::string Alert(const std::string& text) {
    return "message|Alerta|" + text;
}
inline const std::string kErrorSound = "sound|error";
inline const std::string kExclamation = "sound|exclamation";

class PieceDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureApplication();
        desk::AppState() = desk::TAppState{};
        desk::AppState().Ano = "2022";
        desk::AppState().PathDados = temp_.File("dados/");
        platform::ui::SetApplicationTitle("Velantrisk 2022");
        for (const char* folder : {"impressas", "exterior", "promo", "design"})
            std::filesystem::create_directories(temp_.File(std::string("dados/") + folder));
        platform::SetApplicationExceptionHook(
            [this](const std::exception& e) { errors_.push_back(e.what()); });
    }
    void TearDown() override {
        platform::SetApplicationExceptionHook(nullptr);
        desk::AppState() = desk::TAppState{};
    }

    std::string Pasta(const std::string& folder) const {
        return desk::AppState().PathDados + folder + "/";
    }

    TempFolder temp_;
    platform::ui::TScriptedDialogsScope dialogs_;
    std::vector<std::string> errors_;  // what reached the application-exception hook
};

// While it lives, the folder has no write permission at all, which the program honours as a
// read-only folder for the superuser too.
class PastaProtegida {
  public:
    explicit PastaProtegida(std::string pasta) : pasta_(std::move(pasta)) {
        EXPECT_EQ(::chmod(pasta_.c_str(), 0555), 0) << pasta_;
    }
    ~PastaProtegida() { ::chmod(pasta_.c_str(), 0755); }
    PastaProtegida(const PastaProtegida&) = delete;
    PastaProtegida& operator=(const PastaProtegida&) = delete;

  private:
    std::string pasta_;
};

// Shows the window and makes it the active one, so that focus changes happen as on a screen.
inline void ShowActive(QWidget* window) {
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window);
}

// While it lives, closes every modal window that comes up (as a user pressing Return would) and
// keeps its title; the code under test that shows a window modally goes on.
class ModalCloser {
  public:
    ModalCloser() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || seen_.count(modal) != 0) return;
            seen_.insert(modal);
            Titles.push_back(modal->windowTitle().toStdString());
            if (Examine) Examine(modal);
            modal->close();
        });
        timer_.start();
    }
    std::vector<std::string> Titles;
    std::function<void(QWidget*)> Examine;

  private:
    QTimer timer_;
    std::set<QWidget*> seen_;
};

// The window as the offscreen platform paints it; saved as <prefix><name>.png (DK6- by default)
// in the folder named by VELANTRISK_SCREENSHOTS when that is set. The number of distinct
// colours tells a painted window from an empty one.
inline QImage Screenshot(QWidget* window, const std::string& name,
                         const std::string& prefix = "DK6-") {
    return testsupport::GuardaFoto(window, prefix + name);
}

inline size_t Colours(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return colours.size();
}

}  // namespace testsupport
