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
// window (its child area, PanelTile and menus) whenever one exists. It also installs the print
// menu's commands over the statements and the entry on the screen (InstalaComandosDeImpressao,
// RelatoriosDoMenu.h; desk::InscricaoNaTela, desk::InscricaoDoEditor); those
// that need the commands' scratch query say they are not available until the caller installs
// them again with it.
void InstalaJanelasDasSaidas(desk::TJanelas& janelas, TConsultaPagina& consulta);

// The statements of this layer on the data module's main database (desk::BD() when they run;
// EDadosError while there is no module).
TConsultaPagina& ConsultaDoBD();

}  // namespace outputs
