// Entry point of the program Velantrisk 2022: the report preview and the printers are installed
// before anything can preview a report, and the print menu's commands before the main window
// exists; everything else happens in desk::RunProgram.
#include "desk/Janelas.h"
#include "desk/Startup.h"
#include "outputs/FormPreview.h"
#include "outputs/RelatoriosDoMenu.h"

int main(int argc, char** argv) {
    outputs::InstalaVisualizacao();
    // The printer set-up needs no data; the reports tell that they are not available until the
    // data module gives their statements.
    outputs::InstalaComandosDeImpressao(desk::Janelas(), {});
    return desk::RunProgram(argc, argv);
}
