// What the tests of the preview and of printing share: a report of as many pages as asked, each
// page saying its number ("Página N"), the page numbers of printed pages read back, the printers
// of a test (recording, with the PDF entry, as the program has them), the private temporary
// folder of the test, and the dialogs answered by script.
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
#include "platform/report/QuickRep.h"
#include "platform/report/RowSource.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace outputstest {

using namespace platform::report;

// Rows numbered 1 to n in the field "Numero".
class TLinhas : public TRowSource {
  public:
    explicit TLinhas(int count) : count_(count) {}
    void Open() override {}
    void First() override { row_ = 1; }
    void Next() override { ++row_; }
    bool Eof() override { return row_ > count_; }
    int RecordCount() override { return count_; }
    TFieldValue FieldValue(std::string_view) override {
        return {.IsNull = false, .IsNumber = true, .Number = double(row_), .Text = std::to_string(row_)};
    }

  private:
    int count_;
    int row_ = 1;
};

// A report of `pages` pages: a framed page header with the award line and the title, and one
// detail per page ("Página N", a frame, a few lines of text).
struct TRelatorioDePaginas {
    explicit TRelatorioDePaginas(int pages, std::string title = "Alfa Propaganda - Relação de "
                                                                "Trabalhos Inscritos") {
        report.ReportTitle = std::move(title);
        report.FirstPageHeader = true;
        report.SetRowSource(std::make_shared<TLinhas>(pages));
        auto* header = new TQRBand(&report, TQRBandType::rbPageHeader);
        header->Height = 220;
        header->Frame.DrawBottom = true;
        auto* award = new TQRLabel(header);
        award->SetBounds(0, 20, 1900, 70);
        award->Caption = "Prêmio Marvolento Brasil 2022";
        award->Font.Size = 16;
        award->Font.Bold = true;
        auto* name = new TQRLabel(header);
        name->SetBounds(0, 120, 1900, 50);
        name->Caption = "RELAÇÃO DE TRABALHOS INSCRITOS";
        name->Font.Size = 12;
        name->Font.Color = clNavy;

        auto* detail = new TQRBand(&report, TQRBandType::rbDetail);
        detail->Height = 600;
        detail->ForceNewPage = true;
        auto* number = new TQRExpr(detail);
        number->SetBounds(0, 40, 1900, 60);
        number->Expression = "'Página ' + Numero";
        number->Font.Size = 14;
        number->Font.Bold = true;
        auto* box = new TQRShape(detail);
        box->SetBounds(0, 140, 1900, 400);
        auto* text = new TQRMemo(detail);
        text->SetBounds(30, 170, 1840, 340);
        text->Lines = {"Insc.  12: 'Campanha de Verão' - Filme, 30\"",
                       "Cliente: Sorvetes Polar   Produto: Picolé de Frutas",
                       "Agência: Alfa Propaganda   Categoria: FIL101"};
    }
    TQuickRep report;
};

// The page numbers of pages as their "Página N" texts say (0 for a page without one).
inline std::vector<int> NumerosDasPaginas(const std::vector<TPageRef>& pages) {
    std::vector<int> numbers;
    for (const TPageRef& page : pages) {
        int number = 0;
        for (const std::string& text : PageTexts(*page))
            if (text.rfind("Página ", 0) == 0) number = std::stoi(text.substr(8));
        numbers.push_back(number);
    }
    return numbers;
}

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
    QApplication::processEvents();
    QImage image = window->grab().toImage();
    if (const char* folder = std::getenv("VELANTRISK_SCREENSHOTS"); folder != nullptr && *folder)
        image.save(QDir(folder).filePath(QString::fromStdString("O2-" + name + ".png")));
    return image;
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
