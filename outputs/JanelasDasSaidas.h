// The openers of the windows and commands this layer builds, installed into the desk's one place
// of openers (desk/Janelas.h), so that the main window's menus reach them without knowing them.
//
// The caller guarantees: the statements' object lives as long as the openers are installed; GUI
// thread only.
#pragma once

#include "desk/Janelas.h"
#include "outputs/PaginaDaEmpresa.h"

namespace outputs {

// Installs the web page of the active company's entries (GeraHTMLEmpresa over the statements),
// the entry check and the clean-up of piece files, and links the check's window to the main
// window (its child area, PanelTile and menus) whenever one exists. The print menu's commands
// are installed by InstalaComandosDeImpressao (RelatoriosDoMenu.h).
void InstalaJanelasDasSaidas(desk::TJanelas& janelas, TConsultaPagina& consulta);

}  // namespace outputs
