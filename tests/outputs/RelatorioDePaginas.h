// A report for the tests of the preview and of printing: as many pages as asked, each saying
// its number ("Página N") under a page header, and the page numbers of printed pages read back.
// Needs a Qt GUI application (fonts) when the report prepares.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/report/QuickRep.h"
#include "platform/report/ReportPages.h"
#include "platform/report/RowSource.h"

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
        return {.IsNull = false,
                .IsNumber = true,
                .Number = double(row_),
                .Text = std::to_string(row_)};
    }

  private:
    int count_;
    int row_ = 1;
};

// A report of `pages` pages: a framed page header with the award line and the title, and one
// detail per page ("Página N", a frame, a few lines of text).
struct TRelatorioDePaginas {
    explicit TRelatorioDePaginas(int pages, std::string title =
                                                "Alfa Propaganda - Relação de "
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

}  // namespace outputstest
