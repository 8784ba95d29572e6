// The main window's backup, restore, submission-archive and data-folder commands, installed into
// its openers: the folder panel lives on the main window, the copies and the settings window
// close, disconnect and connect the main database through the window's data interface and show
// their progress in its status bar.
//
// Without data (no data module yet) the commands still work on the files; the data steps do
// nothing then. GUI thread only; the window outlives nothing it installs (everything installed
// is the window's child, and the openers are put back to their stand-ins when it goes).
#pragma once

namespace desk {

class TDadosDaJanelaPrincipal;
class TFormPrincipal;
struct TJanelas;

void InstalaComandosDeCopia(TFormPrincipal& janela, TDadosDaJanelaPrincipal* dados,
                            TJanelas& janelas);

}  // namespace desk
