// The one place that opens each window the main window's commands reach: one opener per window
// or report, so that the menus never construct a window themselves.
//
// Every opener starts as a stand-in that tells the user, through the dialog service, that the
// window is not available yet in this version. The window's own code replaces its opener when it
// arrives (the desk's windows here in Janelas.cpp; the checks, reports and web page through the
// outputs' installer), and nothing in the main window changes. Tests install openers that record
// their calls.
//
// Guarantees: every opener is set (never empty). The caller guarantees: GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "desk/ServicosDoDesk.h"

namespace desk {

struct TJanelas {
    TJanelas();

    // The company register in new-company mode (a new record appended, the agency part hidden),
    // modal.
    std::function<void()> NovaEmpresa;
    // The company register, modal.
    std::function<void()> CadastroDeEmpresas;
    // The choice of the active company, modal.
    std::function<void()> EscolheEmpresaAtiva;
    // The notice before a company's first sheet, modal: 1 goes on, 2 (cancel) or 0 (closed
    // otherwise) stops.
    std::function<int()> AvisoDePrimeiraFicha;
    // The sheet editor (created when it is not open) running its new-sheet action; true when the
    // editor is on the screen.
    std::function<bool()> NovaFicha;
    // The sheet editor (created when it is not open) standing on the entry of that number.
    std::function<void(int32_t cinsc)> AbreFicha;
    // The sheet grid, shown again when open, else created; true when the grid is on the screen.
    std::function<bool()> GradeDeFichas;
    // The sheet grid's return button (it closes the grid).
    std::function<void()> RetornaDaGradeDeFichas;
    // The settings window (data folder), modal.
    std::function<void()> Configuracoes;

    // The entry check of the active company: 1 when it found no problem.
    std::function<int()> ChecaInscricoes;
    // The web page of the active company's entries.
    std::function<void()> PaginaDaEmpresa;
    // The clean-up of piece files: searches, and when it finds files to delete shows its window
    // modally and answers true; false when there was nothing to delete.
    std::function<bool()> ArquivosDesnecessarios;

    // The print menu.
    std::function<void()> FormularioDeCustos;
    std::function<void()> RelacaoDeTrabalhos;
    std::function<void()> ListagemDeJpg;
    std::function<void()> ListagemDeDigitais;
    std::function<void()> TodasAsFichas;
    std::function<void()> FichaAtual;
    std::function<void()> EtiquetaAtual;
    std::function<void()> ConfiguraImpressora;

    // Backup, restore and the submission archive (with or without the piece files).
    std::function<void()> GravaBackup;
    std::function<void()> RecuperaBackup;
    std::function<void(bool comPecas)> ZipaArquivos;
};

// The openers of the program.
TJanelas& Janelas();

class TDadosDasEmpresas;
// Puts the company register (also in new-company mode) and the active-company choice into their
// openers, over the data that dados() gives when they run; while it gives null the stand-ins'
// message is shown.
void InstalaJanelasDasEmpresas(TJanelas& janelas, std::function<TDadosDasEmpresas*()> dados);

class TDadosDasFichas;
// Puts the sheet grid into its openers (shown again when open, else created as a child of the
// main window), over the data that dados() gives; while it gives null the stand-in's message is
// shown.
void InstalaGradeDeFichas(TJanelas& janelas, std::function<TDadosDasFichas*()> dados);


}  // namespace desk
