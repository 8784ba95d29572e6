// Shared fixtures of the report layer tests: the Qt application, the external PDF tools, and a
// synthetic report that uses every band and element over two in-memory datasets.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>

#include "platform/data/DataSet.h"
#include "platform/report/QuickRep.h"
#include "platform/report/ReportPages.h"
#include "tests/support/MemoryDataSet.h"

namespace reporttest {

using namespace platform::report;
using platform::data::TDataSet;
using platform::data::TFieldType;
using platform::data::testing::TMemoryDataSet;

inline QApplication& EnsureApplication() {
    static int argc = 1;
    static char name[] = "velantrisk-report-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs a shell command and answers its standard output; the exit status goes to `status`.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    int rc = ::pclose(pipe);
    if (status != nullptr) *status = rc;
    return out;
}

inline bool HaveTool(const std::string& tool) {
    int status = 0;
    RunCommand("command -v " + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Where a text first stands in the list, -1 when it is not there.
inline int IndexOf(const std::vector<std::string>& texts, const std::string& text) {
    auto it = std::find(texts.begin(), texts.end(), text);
    return it == texts.end() ? -1 : static_cast<int>(it - texts.begin());
}

// A band of the report with its height.
inline TQRBand* NewBand(TQuickRep& report, TQRBandType type, int height) {
    auto* band = new TQRBand(&report, type);
    band->Height = height;
    return band;
}

// A small logo: a navy frame around a yellow field.
inline TPictureRef MakeLogo() {
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(QColor(255, 220, 0));
    for (int x = 0; x < 80; ++x)
        for (int y : {0, 1, 38, 39}) image.setPixel(x, y, qRgb(0, 0, 128));
    for (int y = 0; y < 40; ++y)
        for (int x : {0, 1, 78, 79}) image.setPixel(x, y, qRgb(0, 0, 128));
    return TPicture::FromImage(image);
}

// Two companies (the report's rows) and their entries (a sub-detail's rows, filtered on the
// current company). Company 1 has 25 entries, company 2 has 3; entry 3 of company 1 has a
// description of eight lines, every other entry one line.
//
// Layout (units of 0.1 mm on A4 with 10 mm margins, printable height 2770):
//   page header 200 (on the first page too): logo, title, company name (data-bound), frame
//   column header 60: "Nº" and "Descrição", framed top and bottom
//   detail 120, new page per company: "Empresa:", the name, an expression, framed
//   child of the detail 100: a word-wrapped memo and a horizontal line
//   sub-detail 200 per entry: number label set in BeforePrint, entry number (right-aligned),
//     description (grows), "fim" below the description (moves down with it), framed
// Page 1 holds 480 units of bands before the entries and then entries 1 to 10 (entry 3 is
// 200 + 8 x 39.4 - 40 = 475.3 high); page 2 entries 11 to 22 (12 x 200 of 2510); page 3 entries
// 23 to 25; page 4 company 2 with its three entries.
struct SyntheticReport {
    SyntheticReport() {
        EnsureApplication();
        companies.SetName("QueryEmpresas");
        companies.FieldDefs().Add("Codigo", TFieldType::ftInteger);
        companies.FieldDefs().Add("Empresa", TFieldType::ftString, 40);
        companies.Open();
        companies.Fill(2, [](TDataSet& d, int i) {
            d.FieldByName("Codigo")->SetAsInteger(i + 1);
            d.FieldByName("Empresa")->SetAsString(i == 0 ? "Alfa Propaganda" : "Beta Comunicação");
        });

        entries.SetName("QryTrabalhos");
        entries.FieldDefs().Add("Cinsc", TFieldType::ftInteger);
        entries.FieldDefs().Add("CodEmpresa", TFieldType::ftInteger);
        entries.FieldDefs().Add("Descricao", TFieldType::ftString, 250);
        entries.Open();
        entries.Fill(28, [](TDataSet& d, int i) {
            bool first = i < 25;
            int cinsc = first ? i + 1 : i - 24;
            d.FieldByName("Cinsc")->SetAsInteger(cinsc);
            d.FieldByName("CodEmpresa")->SetAsInteger(first ? 1 : 2);
            std::string text = "Título " + std::to_string(cinsc);
            if (first && cinsc == 3)
                for (int line = 2; line <= 8; ++line) text += "\rlinha " + std::to_string(line);
            d.FieldByName("Descricao")->SetAsString(text);
        });
        entries.SetOnFilterRecord([this](TDataSet& d, bool& accept) {
            accept = d.FieldByName("CodEmpresa")->AsInteger() ==
                     companies.FieldByName("Codigo")->AsInteger();
        });
        entries.SetFiltered(true);

        report.ReportTitle = "Relatório sintético";
        report.FirstPageHeader = true;
        report.PrintIfEmpty = false;
        report.SetDataSet(&companies);

        header = new TQRBand(&report, TQRBandType::rbPageHeader);
        header->Height = 200;
        header->Frame.DrawBottom = true;
        logo = new TQRImage(header);
        logo->SetBounds(0, 0, 300, 150);
        logo->Stretch = true;
        logo->Picture = MakeLogo();
        auto* title = new TQRLabel(header);
        title->SetBounds(350, 20, 1200, 60);
        title->Caption = "RELATÓRIO DE TESTE";
        title->Font.Size = 14;
        title->Font.Bold = true;
        auto* headerCompany = new TQRDBText(header);
        headerCompany->SetBounds(350, 100, 1200, 45);
        headerCompany->SetDataSet(&companies);
        headerCompany->DataField = "Empresa";

        columnHeader = new TQRBand(&report, TQRBandType::rbColumnHeader);
        columnHeader->Height = 60;
        columnHeader->Frame.DrawTop = columnHeader->Frame.DrawBottom = true;
        auto* numberCaption = new TQRLabel(columnHeader);
        numberCaption->SetBounds(0, 10, 150, 45);
        numberCaption->Caption = "Nº";
        numberCaption->Font.Bold = true;
        auto* descriptionCaption = new TQRLabel(columnHeader);
        descriptionCaption->SetBounds(300, 10, 800, 45);
        descriptionCaption->Caption = "Descrição";
        descriptionCaption->Font.Bold = true;

        detail = new TQRBand(&report, TQRBandType::rbDetail);
        detail->Height = 120;
        detail->ForceNewPage = true;
        auto* companyCaption = new TQRLabel(detail);
        companyCaption->SetBounds(0, 20, 200, 45);
        companyCaption->Caption = "Empresa:";
        auto* companyName = new TQRDBText(detail);
        companyName->SetBounds(220, 20, 800, 45);
        companyName->SetDataSet(&companies);
        companyName->DataField = "Empresa";
        companyName->Font.Bold = true;
        auto* companyExpr = new TQRExpr(detail);
        companyExpr->SetBounds(1100, 20, 800, 45);
        companyExpr->Expression = "Empresa + ' (' + Codigo + ')'";
        companyExpr->Alignment = TAlignment::taRightJustify;
        companyExpr->Frame.SetAll(true);

        child = new TQRChildBand(&report, detail);
        child->Height = 100;
        notes = new TQRMemo(child);
        notes->SetBounds(0, 0, 1900, 80);
        notes->Lines = {"Observação: cada inscrição abaixo ocupa um bloco de linhas."};
        auto* rule = new TQRShape(child);
        rule->SetBounds(0, 85, 1900, 10);
        rule->Shape = TQRShapeType::qrsHorLine;

        sub = new TQRSubDetail(&report);
        sub->Height = 200;
        sub->SetDataSet(&entries);
        sub->Frame.DrawBottom = true;
        number = new TQRLabel(sub);
        number->SetBounds(0, 10, 100, 40);
        auto* cinsc = new TQRDBText(sub);
        cinsc->SetBounds(100, 10, 150, 40);
        cinsc->SetDataSet(&entries);
        cinsc->DataField = "Cinsc";
        cinsc->Alignment = TAlignment::taRightJustify;
        description = new TQRDBText(sub);
        description->SetBounds(300, 10, 1400, 40);
        description->SetDataSet(&entries);
        description->DataField = "Descricao";
        description->AutoStretch = true;
        description->WordWrap = true;
        end = new TQRLabel(sub);
        end->SetBounds(300, 60, 200, 40);
        end->Caption = "fim";
        sub->BeforePrint = [this](TQRCustomBand&, bool&) {
            number->Caption = std::to_string(++entryLines) + " -";
        };
        detail->BeforePrint = [this](TQRCustomBand&, bool&) { entryLines = 0; };
    }

    TMemoryDataSet companies;
    TMemoryDataSet entries;
    TQuickRep report;
    TQRBand* header = nullptr;
    TQRImage* logo = nullptr;
    TQRBand* columnHeader = nullptr;
    TQRBand* detail = nullptr;
    TQRChildBand* child = nullptr;
    TQRMemo* notes = nullptr;
    TQRSubDetail* sub = nullptr;
    TQRLabel* number = nullptr;
    TQRDBText* description = nullptr;
    TQRLabel* end = nullptr;
    int entryLines = 0;
};

}  // namespace reporttest
