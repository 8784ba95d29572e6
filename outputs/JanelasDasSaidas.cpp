// The openers of this layer (see JanelasDasSaidas.h).
#include "outputs/JanelasDasSaidas.h"

namespace outputs {

void InstalaJanelasDasSaidas(desk::TJanelas& janelas, TConsultaPagina& consulta) {
    janelas.PaginaDaEmpresa = [&consulta] { GeraHTMLEmpresa(consulta); };
}

}  // namespace outputs
