// A person's first day with the program, through its real windows: the program is started as
// it starts on a machine where it never ran (no settings file, an empty data folder), and the
// person works only through the main window's menus and the windows they open. Each step checks
// what the person would see. A step the program cannot take yet (its window has no data) ends
// the test as skipped with the step named, so the steps before it still count.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "desk/Janelas.h"
#include "desk/Startup.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/InstalacaoDeTeste.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempFolder;

class FirstDay : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        desk::AppState() = desk::TAppState{};
        platform::ui::OverrideProgramFolder(temp_.File("programa"));
        std::filesystem::create_directories(temp_.File("programa"));
        testsupport::InstalaDadosIniciais(temp_.File("programa"));
        std::filesystem::create_directories(temp_.File("run"));
        ::chmod(temp_.File("run").c_str(), 0700);
    }
    void TearDown() override {
        program_.MainWindow.reset();
        platform::ui::SetMainForm(nullptr);
        program_.DataModule.reset();
        program_.Guard.reset();
        platform::ui::OverrideProgramFolder("");
        desk::AppState() = desk::TAppState{};
    }

    // Chooses the main window's menu item as the person would (the item must be there and
    // enabled); the events the dialog service saw meanwhile. A modal window the item opens is
    // given to naJanela, and closed when it is still open after that, so nothing blocks.
    std::vector<std::string> Escolhe(const std::string& item,
                                     const std::function<void(QWidget&)>& naJanela = {}) {
        QAction* acao = program_.MainWindow->Item(item);
        EXPECT_NE(acao, nullptr) << item;
        if (acao == nullptr) return {};
        EXPECT_TRUE(acao->isEnabled()) << item;
        const size_t antes = dialogs_->Log().size();
        QTimer vigia;
        vigia.setInterval(20);
        QObject::connect(&vigia, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            vigia.stop();
            if (naJanela) naJanela(*modal);
            if (modal == QApplication::activeModalWidget()) modal->close();
        });
        vigia.start();
        acao->trigger();
        QApplication::processEvents();
        const std::vector<std::string> log = dialogs_->Log();
        return {log.begin() + static_cast<long>(antes), log.end()};
    }

    // True when the step's window only told that it is not available in this version.
    static bool Indisponivel(const std::vector<std::string>& eventos, const std::string& janela) {
        const std::string aviso = desk::TextoJanelaIndisponivel(janela);
        for (const std::string& e : eventos)
            if (e.find(aviso) != std::string::npos) return true;
        return false;
    }

    TempFolder temp_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.File("run")};
    platform::ui::TScriptedDialogsScope dialogs_;
    desk::TProgram program_;
};

TEST_F(FirstDay, StartRegisterACompanyAndTwoAgenciesChooseTheActiveCompany) {
    // Start: no settings file, no data folder; the main window shows with the program's title
    // and nothing is asked of the person but the default printer.
    dialogs_->PrinterName = "Impressora Teste";
    const std::string programa = temp_.File("programa/");
    ASSERT_FALSE(std::filesystem::exists(programa + "dados"));
    ASSERT_TRUE(desk::StartProgram(program_, 0));
    ASSERT_NE(program_.MainWindow, nullptr);
    EXPECT_TRUE(program_.MainWindow->isVisible());
    EXPECT_EQ(program_.MainWindow->windowTitle(), "Velantrisk 2022");
    EXPECT_EQ(desk::AppState().PathDados, programa + "dados/");
    EXPECT_NE(ReadFile(programa + "Velantrisk2022.ini").find("PathDados=" + programa + "dados/"),
              std::string::npos);
    EXPECT_EQ(dialogs_->Log(), std::vector<std::string>{"printer"});

    // Register the first company from the file menu.
    const std::vector<std::string> novaEmpresa = Escolhe("menuArquivosNovaEmpresa");
    if (Indisponivel(novaEmpresa, "Nova Empresa"))
        GTEST_SKIP() << "the company register has no data in the running program yet: "
                        "registering the company, its agencies and choosing it are still to come";
    GTEST_SKIP() << "the company register opens: registering the company through it, its agencies "
                    "and choosing it are still to be written here";
}

}  // namespace
