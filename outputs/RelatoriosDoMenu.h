// The reports behind the main window's print menu: the desk's print commands
// (desk/ComandosDeImpressao.h) decide notices, rows and titles and reach the reports of this
// layer through TRelatoriosDasSaidas; InstalaComandosDeImpressao puts those commands into the
// main window's openers.
//
// Where the rows come from: the reports read through TConsultaPagina, the commands' own scratch
// statements (dataset closing, the pieces check, the label rows) through
// desk::TConsultaDaImpressao, and the current-sheet commands need the entry on the screen (the
// sheet editor's, else the sheet grid's row). Each comes from a getter asked when the command
// runs; while a getter gives nothing, the command shows the stand-in notice that it is not
// available yet, and nothing is printed.
//
// Guarantees: every report is created, titled, previewed and freed by its call, also when a
// statement or the report fails (the error passes on to the caller's default handling). GUI
// thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desk/ComandosDeImpressao.h"
#include "desk/Janelas.h"
#include "outputs/PaginaDaEmpresa.h"

namespace outputs {

class TRelatoriosDasSaidas : public desk::TRelatorios {
  public:
    // The reports read through the statements (which may be null when only the printer
    // commands are used: a report then raises platform::Exception).
    explicit TRelatoriosDasSaidas(TConsultaPagina* consulta);

    bool ChecaInscricoes() override;
    void FormularioDeCustos(const std::string& titulo, bool semAviso) override;
    // TRelFicha with the WHERE line as its query's line 6; the title given, or the report's own
    // when it is empty.
    void Fichas(const std::string& linhaWhere, const std::string& titulo) override;
    void RelacaoDeTrabalhos(const std::string& titulo) override;
    void ListagemDeJpg(const std::string& titulo) override;
    void ListagemDeDigitais(const std::string& titulo) override;
    void Etiquetas(const std::vector<desk::TEtiqueta>& etiquetas) override;
    // The names of the installed printers (the report layer's list).
    std::vector<std::string> Impressoras() override;
    // DialogoDeImpressora over the printers, starting on the one named.
    std::optional<std::string> ConfiguraImpressora(const std::string& atual) override;

    // The printer set-up dialog: the printers and the index selected first (-1 for none); the
    // index chosen, or nothing when cancelled. By default the printer dialog of the preview with
    // its page and copy boxes hidden, modal; tests replace it.
    std::function<std::optional<int>(const std::vector<std::string>& impressoras, int atual)>
        DialogoDeImpressora;

  private:
    TConsultaPagina& Consulta();
    TConsultaPagina* consulta_;
};

class TFormSelectPrinter;
// Makes the preview's printer dialog the printer set-up dialog: its title "Configurar
// Impressora", the page and copy boxes and the status line hidden, the printer of the index selected (-1 for none).
void PreparaDialogoDeImpressora(TFormSelectPrinter& dialogo, int atual);

// The entry the current-sheet commands print: its number and title.
using TInscricaoAtual = desk::TInscricaoNaTela;

// Where the print commands find their rows when they run.
struct TFontesDaImpressao {
    std::function<TConsultaPagina*()> Consulta;
    std::function<desk::TConsultaDaImpressao*()> ConsultaDaImpressao;
    // The current sheet: the sheet editor's entry, else the sheet grid's current row; nothing
    // when neither is open.
    std::function<std::optional<TInscricaoAtual>()> InscricaoAtual;
    // The current label: the sheet editor's entry only; nothing when the editor is not open.
    std::function<std::optional<TInscricaoAtual>()> InscricaoDoEditor;
    // Replaces the printer set-up dialog when set (see TRelatoriosDasSaidas).
    std::function<std::optional<int>(const std::vector<std::string>&, int)> DialogoDeImpressora;
};

// Sets the print menu's openers (cost form, list of entries, JPG and online listings, all
// sheets, current sheet, current label, printer set-up) to the desk's commands over
// TRelatoriosDasSaidas and the sources. The current-sheet and current-label commands do nothing
// when there is no entry on the screen.
void InstalaComandosDeImpressao(desk::TJanelas& janelas, TFontesDaImpressao fontes);

}  // namespace outputs
