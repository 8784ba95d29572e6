// Entry point of the program Velantrisk 2022: the report preview and the printers are installed
// before anything can preview a report; everything else happens in desk::RunProgram.
#include "desk/Startup.h"
#include "outputs/FormPreview.h"

int main(int argc, char** argv) {
    outputs::InstalaVisualizacao();
    return desk::RunProgram(argc, argv);
}
