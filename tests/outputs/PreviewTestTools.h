// What the tests of the preview and of printing share: the report of RelatorioDePaginas.h, the
// screenshots of windows, the files a print leaves behind, the printers of a test (recording,
// with the PDF entry, as the program has them), the private temporary folder of the test, and
// the dialogs answered by script.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desk/AppState.h"
#include "outputs/ImpressoraPdf.h"
#include "platform/core/Exceptions.h"
#include "platform/report/QRPreview.h"
#include "platform/report/QRPrinter.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/outputs/RelatorioDePaginas.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace outputstest {

// The files whose names begin with "QRP" anywhere below the folder.
inline std::vector<std::string> ArquivosQRP(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind("QRP", 0) == 0) found.push_back(entry.path());
    return found;
}

// The window as the offscreen platform paints it; kept as O2-<name>.png in the folder named by
// VELANTRISK_SCREENSHOTS when that is set, for a person to look at.
inline QImage Foto(QWidget* window, const std::string& name) {
    return testsupport::GuardaFoto(window, "O2-" + name);
}

// A test with the Qt application, scripted dialogs, errors of event handlers recorded, its own
// private temporary folder, and the printers "Laser" (makes copies), "Jato" (does not) and the
// PDF entry installed, "Jato" being the system's default.
class PreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        std::filesystem::create_directories(Temporaria());
        desk::AppState() = desk::TAppState{};
        platform::SetApplicationExceptionHook(
            [this](const std::exception& e) { errors_.push_back(e.what()); });
        InstallPrinters(&printers_);
    }
    void TearDown() override {
        InstallPrinters(nullptr);
        platform::SetApplicationExceptionHook(nullptr);
        desk::AppState() = desk::TAppState{};
    }

    // The temporary folder of this test (the private folder lies in it).
    std::string Temporaria() const { return temp_.File("tmp"); }

    testsupport::TempFolder temp_;
    testsupport::ScopedEnv tmpdir_{"TMPDIR", temp_.File("tmp")};
    platform::ui::TScriptedDialogsScope dialogs_;
    TRecordingPrinters machine_{{{"Laser", true}, {"Jato", false}}, 1};
    outputs::TImpressorasComPdf printers_{machine_};
    std::vector<std::string> errors_;
};

}  // namespace outputstest
