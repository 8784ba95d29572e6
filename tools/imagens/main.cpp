// velantrisk-imagens: writes the web page's two link pictures into the program folder, where the
// page expects them ("imagens/presentation-animated.gif", "imagens/digital-marketing-animated.gif").
//
//   velantrisk-imagens <program folder>
//
// Exit status 0 when both pictures were written, 1 when one could not be, 2 for wrong arguments.
#include <iostream>

#include "outputs/ImagensDaPagina.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velantrisk-imagens <program folder>\n";
        return 2;
    }
    if (!outputs::GravaImagensDaPagina(argv[1], true)) {
        std::cerr << "velantrisk-imagens: the pictures could not be written under " << argv[1]
                  << "\n";
        return 1;
    }
    return 0;
}
