// Entry point of the program Velantrisk 2022: the report preview and the printers are installed
// before anything can preview a report, and the checks, reports and web page go into the
// window openers over the data module's statements; everything else happens in
// desk::RunProgram.
#include "desk/Startup.h"
#include "desk/Janelas.h"
#include "outputs/FormPreview.h"
#include "outputs/JanelasDasSaidas.h"

int main(int argc, char** argv) {
    outputs::InstalaVisualizacao();
    outputs::InstalaJanelasDasSaidas(desk::Janelas(), outputs::ConsultaDoBD());
    return desk::RunProgram(argc, argv);
}
